// The keys the tests type, by their Windows virtual key codes: the Windows
// test binding sends them as they are, Qt's turns them into Qt's keys.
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
