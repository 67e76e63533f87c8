// Texts the main window shows in more than one place.
#pragma once

namespace corvalen {

inline constexpr char kTitleError[] = "Error";
inline constexpr char kTitleOk[] = "OK";

}  // namespace corvalen
