#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Support/json.h"

// The attendance service's answer about the published application.
struct VersionModel {
    std::optional<std::string> url; // the disk image to download
    bool active = false;            // true when the published application is to be installed

    // TypeError when "active" is missing or not a boolean, or "url" neither text nor null.
    static VersionModel fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const VersionModel &, const VersionModel &) = default;
};

template<>
struct std::hash<VersionModel> {
    std::size_t operator()(const VersionModel &m) const noexcept;
};
