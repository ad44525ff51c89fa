#include "Models/number.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "Support/errors.h"

Number Number::fromJson(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return Number(value.get<qint64>());
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throw TypeError("number " + value.dump() + " is out of range");
        return Number(static_cast<qint64>(u));
    }
    case Json::value_t::number_float:
        return Number(value.get<double>());
    default:
        throw TypeError(std::string("expected a number, got ") + value.type_name());
    }
}

Json Number::toJson() const { return m_isInteger ? Json(m_int) : Json(m_double); }

qint64 Number::toInt() const
{
    if (m_isInteger)
        return m_int;
    if (!std::isfinite(m_double))
        return 0;
    // Clamp instead of the undefined behaviour of an out-of-range conversion.
    if (m_double >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (m_double <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(m_double);
}

std::string Number::toString() const
{
    if (m_isInteger)
        return std::to_string(m_int);
    if (std::isnan(m_double))
        return "NaN";
    if (std::isinf(m_double))
        return m_double > 0 ? "Infinity" : "-Infinity";

    // Shortest text that reads back to the same double; plain digits for the usual
    // magnitudes, exponent form for the very large and very small.
    char buf[64];
    const double mag = std::fabs(m_double);
    const bool plain = mag == 0.0 || (mag >= 1e-6 && mag < 1e21);
    const auto res = std::to_chars(buf, buf + sizeof buf, m_double,
                                   plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buf, res.ptr);
    if (plain) {
        if (text.find('.') == std::string::npos)
            text += ".0";
        return text;
    }
    // "1e-07" -> "1e-7": no padding in the exponent.
    const auto e = text.find('e');
    const auto digits = e + 2;
    while (digits + 1 < text.size() && text[digits] == '0')
        text.erase(digits, 1);
    return text;
}

bool operator==(const Number &a, const Number &b)
{
    if (a.m_isInteger && b.m_isInteger)
        return a.m_int == b.m_int;
    if (!a.m_isInteger && !b.m_isInteger)
        return a.m_double == b.m_double;
    // Mixed kinds: equal only when the real is exactly that integer, so equality stays
    // transitive even beyond 2^53 where doubles cannot tell neighbouring integers apart.
    const qint64 i = a.m_isInteger ? a.m_int : b.m_int;
    const double d = a.m_isInteger ? b.m_double : a.m_double;
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d)
        return false;
    return static_cast<qint64>(d) == i;
}
