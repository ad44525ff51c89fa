#pragma once
// ordered_json keeps members in insertion order, so records encode in field order,
// and nlohmann keeps integer and real numbers apart (7 stays 7, 7.0 stays 7.0).
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
