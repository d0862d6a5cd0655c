#include "package/PackageFormat.h"

#include <cstdio>
#include <cstdlib>

namespace pkgfmt {

bool TagEquals(const std::uint8_t* p, const char* tag, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != static_cast<std::uint8_t>(tag[i])) {
            return false;
        }
    }
    return true;
}

std::uint64_t ImageBlocksLength(std::uint32_t size) {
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

std::string StampText(std::uint32_t stamp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<std::int32_t>(stamp));
    return buf;
}

bool IsValidDateStamp(std::uint32_t stamp) {
    const std::string text = StampText(stamp);
    if (text.size() != 8) {
        return false;
    }
    const int year = std::atoi(text.substr(0, 4).c_str());
    const int month = std::atoi(text.substr(4, 2).c_str());
    const int day = std::atoi(text.substr(6, 2).c_str());
    return year >= 2014 && year <= 2114 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool IsValidHundredthsStamp(std::uint32_t stamp) {
    return stamp != 0 && stamp <= 9999;
}

} // namespace pkgfmt
