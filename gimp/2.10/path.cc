// "Fenwire to Path..." for GIMP 2.10: the filter's twelve arguments,
// despeckle, prune and simplify (and, in plug-in-fenwire-path2, curves and
// join); the selection's lines become one path.
#include "path.h"

#include <libgimp/gimpui.h>
#include <libintl.h>

#include <climits>
#include <string>
#include <vector>

#include "fenwire_dialog.h"
#include "host210.h"
#include "procedure.h"
#include "record.h"
#include "trace_job.h"

namespace gimp = fw::gimp;

namespace {

using host210::text;

constexpr int kPathArgCount = gimp::kArgCount + 3;
constexpr int kPathCurvesArgCount = kPathArgCount + 2;
constexpr const char* kPathCurvesBlurb =
    "Trace the lines Fenwire finds into a path, with curves and joined strokes";
constexpr const char* kPathCurvesHelp =
    "plug-in-fenwire-path with two arguments more: curves (1: each stroke "
    "fitted with Bezier curves within simplify of every line pixel) and join "
    "(1: strokes go on through junctions along the line that turns least). "
    "With both 0 it is plug-in-fenwire-path.";

// Despeckle, prune and simplify under the path procedure's name: anything
// may sit there, only a whole record is taken.
void restore_extras(gimp::PathSettings& p) {
  if (gimp_procedural_db_get_data_size(gimp::kPathProcedure) !=
      static_cast<gint>(PATH_EXTRAS_SIZE))
    return;
  guint8 rec[PATH_EXTRAS_SIZE];
  if (gimp_procedural_db_get_data(gimp::kPathProcedure, rec))
    path_extras_unpack(rec, PATH_EXTRAS_SIZE, p);
}

void store_extras(const gimp::PathSettings& p) {
  guint8 rec[PATH_EXTRAS_SIZE];
  path_extras_pack(p, rec);
  gimp_procedural_db_set_data(gimp::kPathProcedure, rec, PATH_EXTRAS_SIZE);
}

// --- The dialog --------------------------------------------------------

std::string plain(const char* label) {
  gchar* s = gimp_strip_uline(label);
  std::string out = s;
  g_free(s);
  return out;
}

GtkObject* scale(GtkWidget* table, int row, const fw::ParamInfo& p,
                 double value) {
  return gimp_scale_entry_new(GTK_TABLE(table), 0, row, gettext(p.label), 150,
                              0, value, static_cast<double>(p.ui_min),
                              static_cast<double>(p.ui_max), 1, 10, 0, FALSE,
                              static_cast<double>(p.min),
                              static_cast<double>(p.max), gettext(p.tip),
                              nullptr);
}

GtkWidget* check(GtkWidget* box, const fw::ParamInfo& p, gint32 value) {
  GtkWidget* t = gtk_check_button_new_with_mnemonic(gettext(p.label));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), value != 0);
  gimp_help_set_help_data(t, gettext(p.tip), nullptr);
  gtk_box_pack_start(GTK_BOX(box), t, FALSE, FALSE, 0);
  gtk_widget_show(t);
  return t;
}

gint32 adj_int(GtkObject* a) {
  return static_cast<gint32>(gtk_adjustment_get_value(GTK_ADJUSTMENT(a)) + 0.5);
}

// What shapes the lines: thinning is always on here and colour images are
// always desaturated, so neither is offered; isolation changes nothing.
bool path_dialog(fw::Settings& s, double& simplify) {
  gimp_ui_init(gimp::kProcedure, FALSE);
  const std::string title = plain(gettext(gimp::kPathMenuLabel));
  GtkWidget* dlg = gimp_dialog_new(
      title.substr(0, title.find("...")).c_str(), gimp::kPathProcedure,
      nullptr, GtkDialogFlags(0), gimp_standard_help_func,
      gimp::kPathProcedure, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
      GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);

  GtkWidget* vbox = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 12);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dlg)->vbox), vbox, TRUE, TRUE, 0);
  gtk_widget_show(vbox);

  GtkWidget* table = gtk_table_new(8, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 4);
  gtk_box_pack_start(GTK_BOX(vbox), table, FALSE, FALSE, 0);
  gtk_widget_show(table);

  GtkWidget* mode = GTK_WIDGET(g_object_new(GIMP_TYPE_INT_COMBO_BOX, nullptr));
  for (const fw::OperatorInfo& op : fw::kOperators)
    gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(mode), GIMP_INT_STORE_VALUE,
                              op.mode, GIMP_INT_STORE_LABEL,
                              plain(gettext(op.label)).c_str(), -1);
  if (!gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(mode), s.vals.mode))
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(mode), fw::kOperators[6].mode);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 0, gettext(fw::kModeLabel),
                            0.0, 0.5, mode, 2, FALSE);

  GtkWidget* target = GTK_WIDGET(g_object_new(GIMP_TYPE_INT_COMBO_BOX, nullptr));
  for (const fw::TargetInfo& t : fw::kTargets)
    gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(target), GIMP_INT_STORE_VALUE,
                              t.color, GIMP_INT_STORE_LABEL,
                              plain(gettext(t.label)).c_str(), -1);
  gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(target),
                                s.vals.color != 0 ? 255 : 0);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 1, gettext(fw::kTargetLabel),
                            0.0, 0.5, target, 2, FALSE);

  GtkObject* threshold =
      scale(table, 2, fw::kParams[fw::kParamThreshold], s.vals.threshold);
  GtkObject* amount = scale(table, 3, fw::kParams[fw::kParamAmount], s.vals.amount);
  GtkObject* steps = scale(table, 4, fw::kParams[fw::kParamSteps], s.vals.steps);
  GtkObject* despeckle =
      scale(table, 5, fw::kParams[fw::kParamDespeckle], s.despeckle);
  GtkObject* prune = scale(table, 6, fw::kParams[fw::kParamPrune], s.prune);
  GtkObject* simp = gimp_scale_entry_new(
      GTK_TABLE(table), 0, 7, gettext(gimp::kSimplifyLabel), 150, 0, simplify,
      0, 10, 0.1, 1, 2, FALSE, 0, gimp::kSimplifyMax,
      gettext(gimp::kSimplifyBlurb), nullptr);

  GtkWidget* invert = check(vbox, fw::kParams[fw::kParamInvert], s.vals.invert);

  gtk_widget_show(dlg);
  const bool ok = gimp_dialog_run(GIMP_DIALOG(dlg)) == GTK_RESPONSE_OK;
  if (ok) {
    gint v = 0;
    if (gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(mode), &v)) s.vals.mode = v;
    if (gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(target), &v)) s.vals.color = v;
    s.vals.threshold = adj_int(threshold);
    s.vals.amount = adj_int(amount);
    s.vals.steps = adj_int(steps);
    s.despeckle = adj_int(despeckle);
    s.prune = adj_int(prune);
    simplify = gtk_adjustment_get_value(GTK_ADJUSTMENT(simp));
    s.vals.invert = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(invert));
  }
  gtk_widget_destroy(dlg);
  return ok;
}

// --- The host ------------------------------------------------------------

class Path210 final : public gimp::PathHost {
 public:
  explicit Path210(gint32 drawable) : drawable_(drawable) {}

  bool is_rgb() override { return gimp_drawable_is_rgb(drawable_); }
  bool is_gray() override { return gimp_drawable_is_gray(drawable_); }
  // The filter's record, then the path's own.
  void restore(gimp::PathSettings& p) override {
    host210::restore_vals(p.s.vals);
    filter_ = p.s.vals;
    restore_extras(p);
  }
  // Back into the filter's record, with its own thinning and desaturate as
  // they were: the path forces both on, the filter need not.
  void store(const gimp::PathSettings& p) override {
    LineVals keep = p.s.vals;
    keep.thinning = filter_.thinning;
    keep.desaturate = filter_.desaturate;
    host210::store_vals(keep);
    store_extras(p);
  }
  bool selection_meets() override {
    return gimp_drawable_mask_intersect(drawable_, &x_, &y_, &w_, &h_) &&
           w_ > 0 && h_ > 0;
  }
  bool display_available() override { return fenwire_display_available(); }
  bool dialog(gimp::PathSettings& p) override {
    return path_dialog(p.s, p.simplify);
  }
  bool trace(const gimp::PathSettings& p, std::vector<fw::CurvePath>& strokes,
             std::string& message) override;
  void add_path(const std::vector<fw::CurvePath>& strokes) override;
  void flush_displays() override { gimp_displays_flush(); }
  void message(const char* text) override { g_message("%s", text); }
  const char* translate(const char* msgid) override {
    return host210::translate(msgid);
  }

 private:
  gint32 drawable_;
  LineVals filter_;
  gint x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

bool Path210::trace(const gimp::PathSettings& p, std::vector<fw::CurvePath>& strokes,
                    std::string& message) {
  GimpDrawable* drw = gimp_drawable_get(drawable_);
  gimp_tile_cache_ntiles(2 * (drw->width / gimp_tile_width() + 1));
  host210::RegionReader io;
  io.x = x_;
  io.y = y_;
  io.width = w_;
  gimp_pixel_rgn_init(&io.src, drw, x_, y_, w_, h_, FALSE, FALSE);

  gint ox = 0, oy = 0;
  gimp_drawable_offsets(drawable_, &ox, &oy);
  gimp::TraceJob job;
  job.block.width = static_cast<size_t>(w_);
  job.block.height = static_cast<size_t>(h_);
  job.block.layout = static_cast<fw::Layout>(drw->bpp);
  job.block.max_band_bytes = INT_MAX;
  job.origin_x = static_cast<int64_t>(ox) + x_;
  job.origin_y = static_cast<int64_t>(oy) + y_;
  job.simplify = p.simplify;
  job.curves = p.curves;
  job.join = p.join;

  host210::HostProgress out;
  gimp::ProgressSink sink(out, &host210::translate);
  const bool done = gimp::trace_block(job, io, p.s, &sink,
                                      gettext(gimp::out_of_memory_format()),
                                      strokes, message);
  gimp_drawable_detach(drw);
  return done;
}

void Path210::add_path(const std::vector<fw::CurvePath>& strokes) {
  const gint32 image = gimp_item_get_image(drawable_);
  gimp_image_undo_group_start(image);
  const gint32 vectors = gimp_vectors_new(image, gettext(gimp::kPathName));
  for (const fw::CurvePath& p : strokes) {
    const std::vector<double> pts = gimp::stroke_points(p);
    gimp_vectors_stroke_new_from_points(
        vectors, GIMP_VECTORS_STROKE_TYPE_BEZIER, static_cast<gint>(pts.size()),
        pts.data(), p.closed ? TRUE : FALSE);
  }
  gimp_image_insert_vectors(image, vectors, -1, 0);
  gimp_image_undo_group_end(image);
}

}  // namespace

void fenwire_path_query() {
  static GimpParamDef args[kPathCurvesArgCount];
  host210::filter_arg_defs(args);
  args[1].description = text("Input image");
  const fw::ParamInfo& despeckle = fw::kParams[fw::kParamDespeckle];
  const fw::ParamInfo& prune = fw::kParams[fw::kParamPrune];
  args[gimp::kArgCount] = {GIMP_PDB_INT32, text(despeckle.name),
                           text(despeckle.tip)};
  args[gimp::kArgCount + 1] = {GIMP_PDB_INT32, text(prune.name), text(prune.tip)};
  args[gimp::kArgCount + 2] = {GIMP_PDB_FLOAT, text(gimp::kSimplifyName),
                               text(gimp::kSimplifyBlurb)};
  args[kPathArgCount] = {GIMP_PDB_INT32, text(gimp::kCurvesName), text(gimp::kCurvesBlurb)};
  args[kPathArgCount + 1] = {GIMP_PDB_INT32, text(gimp::kJoinName), text(gimp::kJoinBlurb)};

  gimp_install_procedure(gimp::kPathProcedure, gimp::kPathBlurb,
                         gimp::kPathHelp, FENWIRE_AUTHOR, FENWIRE_COPYRIGHT,
                         gimp::kDate, gimp::kPathMenuLabel, gimp::kImageTypes,
                         GIMP_PLUGIN, kPathArgCount, 0, args, nullptr);
  gimp_plugin_menu_register(gimp::kPathProcedure, gimp::kMenuPath);
  gimp_install_procedure(kPathCurvesProcedure, kPathCurvesBlurb, kPathCurvesHelp,
                         FENWIRE_AUTHOR, FENWIRE_COPYRIGHT, gimp::kDate, nullptr,
                         gimp::kImageTypes, GIMP_PLUGIN, kPathCurvesArgCount, 0, args,
                         nullptr);
}

bool fenwire_is_path_procedure(const gchar* name) {
  return g_strcmp0(name, gimp::kPathProcedure) == 0 ||
         g_strcmp0(name, kPathCurvesProcedure) == 0;
}

void fenwire_path_run(gint nparams, const GimpParam* param,
                      gint* nreturn_vals, GimpParam** return_vals) {
  if (nparams < gimp::kLeadArgCount)
    return host210::set_return_values(GIMP_PDB_CALLING_ERROR, {}, nreturn_vals,
                                      return_vals);
  const auto mode = static_cast<gimp::RunMode>(param[0].data.d_int32);
  gimp::PathSettings args;
  const bool have_args = nparams == kPathArgCount || nparams == kPathCurvesArgCount;
  if (have_args) {
    host210::read_setting_args(param, args.s.vals);
    args.s.despeckle = param[gimp::kArgCount].data.d_int32;
    args.s.prune = param[gimp::kArgCount + 1].data.d_int32;
    args.simplify = param[gimp::kArgCount + 2].data.d_float;
    if (nparams == kPathCurvesArgCount) {
      // Any non-zero value is on, as for the filter's flags.
      args.curves = param[kPathArgCount].data.d_int32 != 0;
      args.join = param[kPathArgCount + 1].data.d_int32 != 0;
    }
  }
  Path210 host(param[2].data.d_drawable);
  const gimp::RunResult r =
      gimp::run_path(mode, have_args ? &args : nullptr, host);
  host210::set_return_values(host210::pdb_status(r.status), r.message,
                             nreturn_vals, return_vals);
}
