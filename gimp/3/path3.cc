// "Fenwire to Path..." for GIMP 3: the filter's settings, despeckle, prune,
// simplify, curves and join as named arguments; the selection's lines
// become one path.
#include "path3.h"

#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

#include <string>
#include <vector>

#include "dialog3.h"
#include "host3.h"
#include "procedure.h"
#include "trace_job.h"

namespace gimp = fw::gimp;

namespace {

const fw::ParamInfo& despeckle_info() { return fw::kParams[fw::kParamDespeckle]; }
const fw::ParamInfo& prune_info() { return fw::kParams[fw::kParamPrune]; }

// The config holds the script's values, or the last values GIMP keeps.
gimp::PathSettings settings_from_config(GimpProcedureConfig* config) {
  gimp::PathSettings p;
  fenwire_settings_from_config(config, p.s.vals);
  gboolean curves = FALSE, join = FALSE;
  g_object_get(config, despeckle_info().name, &p.s.despeckle,
               prune_info().name, &p.s.prune, gimp::kSimplifyName, &p.simplify,
               gimp::kCurvesName, &curves, gimp::kJoinName, &join, nullptr);
  p.curves = curves != FALSE;
  p.join = join != FALSE;
  fenwire_photo_from_config(config, p.s);
  return p;
}

void settings_to_config(const gimp::PathSettings& p,
                        GimpProcedureConfig* config) {
  fenwire_settings_to_config(p.s.vals, config);
  g_object_set(config, despeckle_info().name, p.s.despeckle, prune_info().name,
               p.s.prune, gimp::kSimplifyName, p.simplify, gimp::kCurvesName,
               p.curves ? TRUE : FALSE, gimp::kJoinName, p.join ? TRUE : FALSE, nullptr);
  fenwire_photo_to_config(p.s, config);
}

std::string plain(const char* label) {
  gchar* s = gimp_strip_uline(label);
  std::string out = s;
  g_free(s);
  return out;
}

// Limits a generated spin scale to the slider range of its setting; the
// argument itself takes any value a script may pass.
void slider_range(GtkWidget* dialog, const char* name, double lo, double hi) {
  GtkWidget* w = gimp_procedure_dialog_get_spin_scale(
      GIMP_PROCEDURE_DIALOG(dialog), name, 1.0);
  if (GIMP_IS_SPIN_SCALE(w)) gimp_spin_scale_set_scale_limits(GIMP_SPIN_SCALE(w), lo, hi);
}

void invert_toggled(GtkToggleButton* b, gpointer config) {
  g_object_set(config, fw::kParams[fw::kParamInvert].name,
               gtk_toggle_button_get_active(b) ? 1 : 0, nullptr);
}

// The settings that shape the lines: thinning is always on here and colour
// images are always desaturated, so neither is offered; isolation changes
// nothing.
bool path_dialog(GimpProcedure* procedure, GimpProcedureConfig* config) {
  gimp_ui_init(gimp::kBinary3);
  std::string title = plain(_(gimp::kPathMenuLabel));
  title = title.substr(0, title.find("..."));
  GtkWidget* dialog = gimp_procedure_dialog_new(procedure, config, title.c_str());

  std::vector<std::string> ops;
  std::vector<const gchar*> labels;
  for (const fw::OperatorInfo& op : fw::kOperators) ops.push_back(plain(_(op.label)));
  for (const std::string& l : ops) labels.push_back(l.c_str());
  gimp_procedure_dialog_get_int_combo(
      GIMP_PROCEDURE_DIALOG(dialog), gimp::kSettingArgs[0].name,
      GIMP_INT_STORE(gimp_int_store_new_array(fw::kOperatorCount, labels.data())));
  const std::string black = plain(_(fw::kTargets[0].label));
  const std::string white = plain(_(fw::kTargets[1].label));
  gimp_procedure_dialog_get_int_combo(
      GIMP_PROCEDURE_DIALOG(dialog), gimp::kSettingArgs[8].name,
      GIMP_INT_STORE(gimp_int_store_new(black.c_str(), fw::kTargets[0].color,
                                        white.c_str(), fw::kTargets[1].color,
                                        nullptr)));
  for (fw::ParamId id : {fw::kParamThreshold, fw::kParamAmount, fw::kParamSteps})
    slider_range(dialog, fw::kParams[id].name, fw::kParams[id].ui_min,
                 fw::kParams[id].ui_max);
  slider_range(dialog, despeckle_info().name, despeckle_info().ui_min,
               despeckle_info().ui_max);
  slider_range(dialog, prune_info().name, prune_info().ui_min, prune_info().ui_max);
  slider_range(dialog, gimp::kSimplifyName, 0, 10);

  GList* names = nullptr;
  for (const char* n : {"mode", "color", "threshold", "amount", "steps",
                        "despeckle", "prune", "simplify", "curves", "join"})
    names = g_list_append(names, const_cast<char*>(n));
  gimp_procedure_dialog_fill_list(GIMP_PROCEDURE_DIALOG(dialog), names);
  g_list_free(names);

  const fw::ParamInfo& inv = fw::kParams[fw::kParamInvert];
  GtkWidget* invert = gtk_check_button_new_with_mnemonic(_(inv.label));
  gint32 v = 0;
  g_object_get(config, inv.name, &v, nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(invert), v != 0);
  gimp_help_set_help_data(invert, _(inv.tip), nullptr);
  g_signal_connect(invert, "toggled", G_CALLBACK(invert_toggled), config);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))),
                     invert, FALSE, FALSE, 0);
  gtk_widget_show(invert);

  const bool ok = gimp_procedure_dialog_run(GIMP_PROCEDURE_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return ok;
}

// GIMP keeps the config after an interactive run that succeeds: it is both
// the last values and what the dialog edits.
class Path3 final : public gimp::PathHost {
 public:
  Path3(GimpProcedure* procedure, GimpDrawable* drawable,
        GimpProcedureConfig* config)
      : procedure_(procedure), drawable_(drawable), config_(config) {}

  bool is_rgb() override { return gimp_drawable_is_rgb(drawable_); }
  bool is_gray() override { return gimp_drawable_is_gray(drawable_); }
  void restore(gimp::PathSettings& p) override {
    p = settings_from_config(config_);
  }
  void store(const gimp::PathSettings& p) override {
    settings_to_config(p, config_);
  }
  bool selection_meets() override {
    return gimp_drawable_mask_intersect(drawable_, &x_, &y_, &w_, &h_) &&
           w_ > 0 && h_ > 0;
  }
  bool display_available() override { return fenwire_display_available(); }
  bool dialog(gimp::PathSettings& p) override {
    settings_to_config(p, config_);
    const bool ok = path_dialog(procedure_, config_);
    p = settings_from_config(config_);
    return ok;
  }
  bool trace(const gimp::PathSettings& p, std::vector<fw::CurvePath>& strokes,
             std::string& message) override;
  void add_path(const std::vector<fw::CurvePath>& strokes) override;
  void flush_displays() override { gimp_displays_flush(); }
  void message(const char* text) override { g_message("%s", text); }
  const char* translate(const char* msgid) override {
    return fenwire_translate(msgid);
  }

 private:
  GimpProcedure* procedure_;
  GimpDrawable* drawable_;
  GimpProcedureConfig* config_;
  gint x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

bool Path3::trace(const gimp::PathSettings& p, std::vector<fw::CurvePath>& strokes,
                  std::string& message) {
  FenwireReader io;
  gint ox = 0, oy = 0;
  gimp_drawable_get_offsets(drawable_, &ox, &oy);
  gimp::TraceJob job;
  job.block = fenwire_block_job(drawable_, x_, y_, w_, h_, io);
  job.origin_x = static_cast<int64_t>(ox) + x_;
  job.origin_y = static_cast<int64_t>(oy) + y_;
  job.simplify = p.simplify;
  job.curves = p.curves;
  job.join = p.join;

  io.src = gimp_drawable_get_buffer(drawable_);
  FenwireProgress out;
  gimp::ProgressSink sink(out, &fenwire_translate);
  const bool done = gimp::trace_block(job, io, p.s, &sink,
                                      _(gimp::out_of_memory_format()), strokes,
                                      message);
  g_object_unref(io.src);
  if (done) gimp_progress_update(1.0);
  return done;
}

void Path3::add_path(const std::vector<fw::CurvePath>& strokes) {
  GimpImage* image = gimp_item_get_image(GIMP_ITEM(drawable_));
  gimp_image_undo_group_start(image);
  GimpPath* path = gimp_path_new(image, _(gimp::kPathName));
  for (const fw::CurvePath& p : strokes) {
    const std::vector<double> pts = gimp::stroke_points(p);
    gimp_path_stroke_new_from_points(path, GIMP_PATH_STROKE_TYPE_BEZIER,
                                     pts.size(), pts.data(),
                                     p.closed ? TRUE : FALSE);
  }
  gimp_image_insert_path(image, path, nullptr, 0);
  gimp_image_undo_group_end(image);
}

GimpValueArray* path_run(GimpProcedure* procedure, GimpRunMode run_mode,
                         GimpImage* /*image*/, GimpDrawable** drawables,
                         GimpProcedureConfig* config, gpointer /*data*/) {
  gegl_init(nullptr, nullptr);
  if (GimpValueArray* refusal = fenwire_check_one_drawable(procedure, drawables))
    return refusal;
  Path3 host(procedure, drawables[0], config);
  const gimp::PathSettings args = settings_from_config(config);
  const gimp::RunResult r =
      gimp::run_path(static_cast<gimp::RunMode>(run_mode), &args, host);
  return fenwire_return(procedure, fenwire_status(r.status), r.message.c_str());
}

}  // namespace

GimpProcedure* fenwire_path_procedure(GimpPlugIn* plug_in) {
  // The filter's nine settings as it takes them, then the clean-up sizes
  // and the simplification.
  GimpProcedure* p = fenwire_new_procedure(plug_in, gimp::kPathProcedure,
                                           path_run, gimp::kPathMenuLabel,
                                           gimp::kPathBlurb, gimp::kPathHelp);
  // Despeckle and prune, as the filter takes them.
  fenwire_add_extra_argument(p, gimp::kExtraArgs[0]);
  fenwire_add_extra_argument(p, gimp::kExtraArgs[1]);
  gimp_procedure_add_double_argument(p, gimp::kSimplifyName, _(gimp::kSimplifyNick),
                                     gimp::kSimplifyBlurb, 0, gimp::kSimplifyMax,
                                     gimp::kSimplifyDefault, G_PARAM_READWRITE);
  // The photo stages, line colour and local radius, as the filter takes
  // them; off, the path is as before. The colour and, without an automatic
  // threshold here, the rule and radius leave the lines as they are.
  fenwire_add_photo_arguments(p);
  // Curves and joined strokes, last; off, the path is as before.
  gimp_procedure_add_boolean_argument(p, gimp::kCurvesName, _(gimp::kCurvesNick),
                                      gimp::kCurvesBlurb, FALSE, G_PARAM_READWRITE);
  gimp_procedure_add_boolean_argument(p, gimp::kJoinName, _(gimp::kJoinNick),
                                      gimp::kJoinBlurb, FALSE, G_PARAM_READWRITE);
  return p;
}
