// The design's fonts, with installed fonts of the same kind to fall back on
// where they are missing ("Liberation Mono" has the metrics of Courier New).
#pragma once
#include <QFont>

namespace corvalen {

enum class DesignFace { kSansSerif, kFixed };  // "MS Sans Serif", "Courier New"

inline QFont DesignFont(DesignFace face, int pixels) {
  QFont f;
  if (face == DesignFace::kFixed) {
    f.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono"});
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
  } else {
    f.setFamilies({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"});
    f.setStyleHint(QFont::SansSerif);
  }
  f.setPixelSize(pixels);
  return f;
}

}  // namespace corvalen
