#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace VLM
{

/** Approximate equality with an absolute tolerance (default: the smallest normal value) and a
    relative tolerance (default: the epsilon) times the larger magnitude. A value that is not
    finite is only equal to itself exactly. */
template <typename Type>
bool approximatelyEqual (Type a, Type b, Type absoluteTolerance = std::numeric_limits<Type>::min(),
                         Type relativeTolerance = std::numeric_limits<Type>::epsilon()) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const Type difference = std::abs (a - b);
    return difference <= absoluteTolerance || difference <= relativeTolerance * std::max (std::abs (a), std::abs (b));
}

} // namespace VLM
