// Windows virtual key codes: the codes the key handlers of the dump views
// speak, whichever binding delivers the keys.
#pragma once

namespace corvalen::vk {
constexpr int kBack = 8;
constexpr int kReturn = 13;
constexpr int kEscape = 27;
constexpr int kLeft = 37;
constexpr int kUp = 38;
constexpr int kRight = 39;
constexpr int kDown = 40;
constexpr int kDelete = 46;
}  // namespace corvalen::vk
