// Joining strokes through junctions and fitting them with curves.
#include <new>

#include "fenwire/trace.h"

namespace fw {

// First cut: strokes stay as traced.
bool join_paths(std::vector<Path>&) noexcept { return true; }

// First cut: every step a straight piece.
bool fit_curves(const std::vector<Path>& paths, const CurveOptions&,
                std::vector<CurvePath>& curves) noexcept {
  try {
    curves.clear();
    curves.reserve(paths.size());
    for (const Path& p : paths) {
      CurvePath c;
      c.closed = p.closed;
      if (!p.points.empty()) c.start = p.points.front();
      for (size_t i = 1; i < p.points.size(); ++i)
        c.segments.push_back({{}, {}, p.points[i], false});
      if (p.closed && p.points.size() > 1)
        c.segments.push_back({{}, {}, p.points.front(), false});
      curves.push_back(std::move(c));
    }
    return true;
  } catch (const std::bad_alloc&) {
    std::vector<CurvePath>().swap(curves);
    return false;
  }
}

}  // namespace fw
