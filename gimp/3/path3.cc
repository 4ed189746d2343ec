// "Fenwire to Path..." for GIMP 3: the filter's settings, despeckle, prune,
// simplify, curves and join as named arguments; the selection's lines
// become one path.
#include "path3.h"
#include "preview3.h"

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
    gimp_ui_init(gimp::kBinary3);
    bool ok = false;
    std::string why;
    if (!fenwire_guarded("dialog", [&] { ok = fenwire_path_dialog(drawable_, p); }, &why))
      g_message("Fenwire: %s", why.c_str());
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
  // Shown and picked in the Paths dialog, so OK visibly did something.
  gimp_item_set_visible(GIMP_ITEM(path), TRUE);
  gimp_image_insert_path(image, path, nullptr, 0);
  const GimpPath* selected[] = {path, nullptr};
  gimp_image_set_selected_paths(image, selected);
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
