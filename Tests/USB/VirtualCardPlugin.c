/*  alsa-lib's external control plugin "ko40virtual": the virtual Ko40's sound card, served by the
    program that loaded it (which exports ko40VirtualSoundCardOpen).
*/
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

int ko40VirtualSoundCardOpen (snd_ctl_t** handle, const char* name, int mode);

SND_CTL_PLUGIN_DEFINE_FUNC (ko40virtual)
{
    (void) root;
    (void) conf;
    return ko40VirtualSoundCardOpen (handlep, name, mode);
}

SND_CTL_PLUGIN_SYMBOL (ko40virtual);
