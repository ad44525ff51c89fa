#pragma once
#include <QtGlobal>

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>

#include "Support/json.h"

// A JSON number as the service sent it: an integer stays an integer and a real stays a
// real, so 7 and 7.0 travel back out unchanged. Equality is by value (7 == 7.0).
class Number {
public:
    Number() = default; // integer 0
    // Any integer type (but not bool) makes an integer; double makes a real.
    template<std::integral T>
    requires(!std::same_as<T, bool>) Number(T value) : m_int(static_cast<qint64>(value)), m_isInteger(true) {}
    Number(double value) : m_double(value), m_isInteger(false) {}

    // Throws TypeError when the value is not a JSON number (booleans are not numbers).
    static Number fromJson(const Json &value);
    Json toJson() const;

    bool isInteger() const { return m_isInteger; }
    qint64 toInt() const; // a real is truncated towards zero
    double toDouble() const { return m_isInteger ? static_cast<double>(m_int) : m_double; }

    // 7 -> "7", 7.0 -> "7.0", 2.5 -> "2.5"
    std::string toString() const;

    friend bool operator==(const Number &a, const Number &b);

private:
    qint64 m_int = 0;
    double m_double = 0.0;
    bool m_isInteger = true;
};

template<>
struct std::hash<Number> {
    // Hashing the double value keeps equal numbers (7 and 7.0) in the same bucket.
    std::size_t operator()(const Number &n) const noexcept { return std::hash<double>{}(n.toDouble()); }
};
