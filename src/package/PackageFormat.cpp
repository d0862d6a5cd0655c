/*
 * Does the block arithmetic of the image layout and maps image and DB kinds to their tags and
 * back.
 */
#include "package/PackageFormat.h"

namespace kendral::package::format {

// The tag constants have no terminating zero, so the length must be passed and string functions
// must not be used on them.
bool TagEquals(const std::uint8_t* p, const char* tag, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != static_cast<std::uint8_t>(tag[i])) {
            return false;
        }
    }
    return true;
}

std::uint64_t ImageBlocksLength(std::uint32_t size) {
    // A size of 1000 gives 1000 - 488 + 512 = 1024, but 1024 gives 1536: an exact multiple still
    // gains a whole block. The 64-bit sum cannot wrap.
    return static_cast<std::uint64_t>(size) - size % kBlockSize + kBlockSize;
}

std::uint64_t ImageSpan(std::uint32_t size) {
    return size == 0 ? 0 : ImageBlocksLength(size) + kImageTrailerLength;
}

const char* ExpectedImageTag(ImageKind kind) {
    switch (kind) {
    case ImageKind::Ui:
        return kUiTag;
    case ImageKind::Dsp:
        return kDspTag;
    case ImageKind::Gps:
        break;
    }
    return kGpsTag;
}

const char* ImageName(ImageKind kind) {
    switch (kind) {
    case ImageKind::Ui:
        return "UI";
    case ImageKind::Dsp:
        return "DSP";
    case ImageKind::Gps:
        break;
    }
    return "GPS";
}

std::uint8_t DbKindFromTag(const std::uint8_t* tag) {
    for (std::uint8_t k = 0; k < 3; ++k) {
        if (TagEquals(tag, kDbKindTags[k], 4)) {
            return k;
        }
    }
    return kDbKindUnknown;
}

const char* DbKindTag(std::uint8_t kind) {
    return kind < 3 ? kDbKindTags[kind] : nullptr;
}

} // namespace kendral::package::format
