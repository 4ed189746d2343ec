// "Fenwire to Path..." for GIMP 3: the filter's settings, despeckle, prune
// and simplify as named arguments; the selection's lines become one path.
#include "path3.h"

#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

#include <string>
#include <vector>

#include "fenwire3.h"
#include "procedure.h"
#include "trace_job.h"

namespace gimp = fw::gimp;

namespace {

const fw::ParamInfo& despeckle_info() { return fw::kParams[fw::kParamDespeckle]; }
const fw::ParamInfo& prune_info() { return fw::kParams[fw::kParamPrune]; }

fw::Settings settings_from_config(GimpProcedureConfig* config, double* simplify) {
  fw::Settings s;
  fenwire_settings_from_config(config, s.vals);
  g_object_get(config, despeckle_info().name, &s.despeckle, prune_info().name,
               &s.prune, gimp::kSimplifyName, simplify, nullptr);
  return gimp::normalise(s);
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
                        "despeckle", "prune", "simplify"})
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

void add_path(GimpImage* image, const std::vector<fw::Path>& paths) {
  gimp_image_undo_group_start(image);
  GimpPath* path = gimp_path_new(image, _(gimp::kPathName));
  for (const fw::Path& p : paths) {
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
  GimpDrawable* drawable = drawables[0];
  const bool rgb = gimp_drawable_is_rgb(drawable);
  if (!rgb && !gimp_drawable_is_gray(drawable))
    return fenwire_return(procedure, GIMP_PDB_EXECUTION_ERROR);

  const bool interactive = run_mode == GIMP_RUN_INTERACTIVE;
  if (run_mode != GIMP_RUN_NONINTERACTIVE) {
    // Neither is offered: the path needs both on.
    g_object_set(config, gimp::kSettingArgs[6].name, 1, nullptr);
    if (rgb) g_object_set(config, gimp::kSettingArgs[4].name, 1, nullptr);
  }
  gint x = 0, y = 0, w = 0, h = 0;
  if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h) || w <= 0 || h <= 0) {
    if (interactive) g_message("%s", _(gimp::no_pixels_message()));
    return fenwire_return(procedure, GIMP_PDB_SUCCESS);
  }
  if (interactive) {
    if (!fenwire_display_available())
      return fenwire_return(procedure, GIMP_PDB_EXECUTION_ERROR,
                    _(gimp::no_display_message()));
    if (!path_dialog(procedure, config)) return fenwire_return(procedure, GIMP_PDB_CANCEL);
  }

  double simplify = gimp::kSimplifyDefault;
  const fw::Settings s = settings_from_config(config, &simplify);
  if (!gimp::simplify_valid(simplify))
    return fenwire_return(procedure, GIMP_PDB_CALLING_ERROR, _(gimp::bad_simplify_message()));
  if (const char* why = gimp::path_refusal(s.vals, rgb))
    return fenwire_return(procedure, GIMP_PDB_EXECUTION_ERROR, _(why));

  FenwireReader io;
  gint ox = 0, oy = 0;
  gimp_drawable_get_offsets(drawable, &ox, &oy);

  gimp::TraceJob job;
  job.block = fenwire_block_job(drawable, x, y, w, h, io);
  job.origin_x = static_cast<int64_t>(ox) + x;
  job.origin_y = static_cast<int64_t>(oy) + y;
  job.simplify = simplify;

  io.src = gimp_drawable_get_buffer(drawable);
  FenwireProgress out;
  gimp::ProgressSink sink(out, &fenwire_translate);
  std::vector<fw::Path> paths;
  std::string message;
  const bool done = gimp::trace_block(job, io, s, &sink,
                                      _(gimp::out_of_memory_format()), paths,
                                      message);
  g_object_unref(io.src);
  if (!done) return fenwire_return(procedure, GIMP_PDB_EXECUTION_ERROR, _(message.c_str()));
  gimp_progress_update(1.0);

  if (paths.empty()) {
    if (interactive) g_message("%s", _(gimp::no_lines_message()));
    return fenwire_return(procedure, GIMP_PDB_SUCCESS);
  }
  add_path(gimp_item_get_image(GIMP_ITEM(drawable)), paths);
  if (run_mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  return fenwire_return(procedure, GIMP_PDB_SUCCESS);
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
  return p;
}
