/*
 * Helpers that let a test wait on the JUCE message loop, keep a scratch folder, make a large file
 * without writing its bytes, and switch number formatting to a decimal-comma locale compiled on
 * the spot. ScopedDecimalCommaLocale keeps the compiled locale inside its own TemporaryFolder
 * member. Members are destroyed after the destructor body, so the folder is deleted only once the
 * C locale has been restored.
 */
#include "TestHelpers.h"

#include <juce_events/juce_events.h>

#include <clocale>
#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>

namespace TestHelpers
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The condition is checked before the first deadline test, so a condition that already holds
    // returns true even with a zero timeout. Between checks the loop dispatches for up to 5 ms at
    // a time.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

TemporaryFolder::TemporaryFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("ko40-test", "", false))
{
    folder.createDirectory();
}

TemporaryFolder::~TemporaryFolder() { folder.deleteRecursively(); }

juce::File sparseFile (const juce::File& file, juce::int64 size)
{
    file.create();
    // truncate sets the length without writing data, so a 10 MiB file costs almost no disk space.
    EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
    return file;
}

ScopedDecimalCommaLocale::ScopedDecimalCommaLocale()
{
    const auto path = folder.getFile().getChildFile ("de_DE.UTF-8").getFullPathName();
    juce::ChildProcess localedef;

    // If localedef cannot start or does not finish within 60 s, LOCPATH is left unset and active
    // stays false.
    if (! localedef.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8", path }) || ! localedef.waitForProcessToFinish (60000))
        return;

    setenv ("LOCPATH", folder.getFile().getFullPathName().toRawUTF8(), 1);
    active = std::setlocale (LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

ScopedDecimalCommaLocale::~ScopedDecimalCommaLocale()
{
    std::setlocale (LC_NUMERIC, "C");
    unsetenv ("LOCPATH");
}
} // namespace TestHelpers
