/*
 * Builds one labelled slider and spin button row, taking its range and tooltip from the parameter
 * table.
 */
#include <libintl.h>

#include "ui210.h"

GtkObject* setting_scale(GtkWidget* table, int row, fw::ParamId id,
                         double value, double page, const std::string& label,
                         double upper) {
  const fw::ParamInfo& p = fw::kParams[id];
  const double lo = static_cast<double>(p.ui_min);
  // An upper of 0 or more caps slider and spin button alike; a negative one keeps the table's
  // range, and typed values may then go past the slider, from min to max.
  const bool held = upper >= 0 || (p.min == p.ui_min && p.max == p.ui_max);
  const double hi = upper >= 0 ? upper : static_cast<double>(p.ui_max);
  return gimp_scale_entry_new(
      GTK_TABLE(table), 0, row, label.c_str(), 150, 0, value, lo, hi, 1, page,
      0, held ? TRUE : FALSE, held ? 0 : static_cast<double>(p.min),
      held ? 0 : static_cast<double>(p.max),
      p.tip != nullptr ? gettext(p.tip) : nullptr, nullptr);
}
