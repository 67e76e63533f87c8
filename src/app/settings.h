// The addresses the program names: chosen here, in one place.
#pragma once

namespace corvalen {

// Ends the message shown when the connection diagram picture is missing.
inline constexpr char kMakerWebHost[] = "corvalen.example.org";
// The About box's two links.
inline constexpr char kGatewayProductPage[] = "https://corvalen.example.org/lumbrow-gateway/";
inline constexpr char kMakerHomePage[] = "https://corvalen.example.org/";

inline constexpr char kPictureFile[] = "DS2430.jpg";

}  // namespace corvalen
