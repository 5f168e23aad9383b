#pragma once

namespace VLM
{

/** Numeric constants the engine shares. */
namespace Constants
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;
} // namespace Constants

} // namespace VLM
