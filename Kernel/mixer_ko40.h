/* SPDX-License-Identifier: GPL-2.0 */
#ifndef __USB_MIXER_KO40_H
#define __USB_MIXER_KO40_H

/* Both work on the given mixer interface; only the init call returns a result. */
int snd_ko40_init(struct usb_mixer_interface *mixer);
void snd_ko40_resume(struct usb_mixer_interface *mixer);

#endif /* __USB_MIXER_KO40_H */
