#pragma once

#include <vector>

/** Every embedded picture, by owning class: for the gallery and for checks of the artwork. */
struct EmbeddedImage
{
    const char* owner;
    const char* name;
    const char* data;
    int size;
};

const std::vector<EmbeddedImage>& getEmbeddedImages();
