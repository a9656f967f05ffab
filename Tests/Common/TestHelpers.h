#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace TestHelpers
{
/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Runs the message loop for a while, so that pending asynchronous work is delivered. */
void pumpFor (int milliseconds);

/** A temporary folder, deleted with its contents when the object goes. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const juce::File& getFile() const { return folder; }

private:
    juce::File folder;
};

/** A file of this size that takes no room on the disk (a hole), for size limits. */
juce::File sparseFile (const juce::File& file, juce::int64 size);

/** Numbers formatted with a decimal comma (German) while it lives, as a user's locale would
    have them; the locale is compiled into a temporary folder, so the machine needs none. */
class ScopedDecimalCommaLocale
{
public:
    ScopedDecimalCommaLocale();
    ~ScopedDecimalCommaLocale();
    bool isActive() const { return active; }

private:
    TemporaryFolder folder;
    bool active = false;
};
} // namespace TestHelpers
