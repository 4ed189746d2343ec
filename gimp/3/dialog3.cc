// The GTK 3 dialog of the GIMP 3 plug-in: the same controls, texts and
// sensitivity rules as the GIMP 2.10 dialog (from gimp/common), the
// clean-up and photo stages in groups of their own, and GIMP's drawable
// preview running the same engine call on the visible window.
#include "dialog3.h"

#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dialog_model.h"
#include "fit_view.h"
#include "path_preview.h"
#include "host3.h"
#include "preview3.h"
#include "procedure.h"
#include "trace_job.h"

namespace gimp = fw::gimp;
using fw::kOperators;
using gimp::label;
using gimp::tip;

namespace {

// Everything the callbacks share; lives for one dialog.
struct DialogState {
  fw::Settings* settings = nullptr;
  LineVals* vals = nullptr;
  GimpDrawable* drawable = nullptr;
  FitPreview* preview = nullptr;
  // The path dialog's own settings; null in the filter's.
  gimp::PathSettings* path = nullptr;
  // The selection as read when the dialog opened, and the last filtered
  // copy of it.
  gimp::Block block;
  fw::ImageView source;
  std::vector<uint8_t> filtered;  // the 1:1 view draws from it
  gint color_white = 1;
  bool gray = false;
  // Follow the settings (see fw::gimp::sensitivity).
  std::vector<GtkWidget*> thinning_group;
  GtkWidget* desaturate = nullptr;
  GtkWidget* threshold = nullptr;
  GtkWidget* despeckle = nullptr;
  GtkWidget* auto_threshold = nullptr;
  GtkWidget* prune = nullptr;
  GtkWidget* smooth = nullptr;
  GtkWidget* color_edges = nullptr;
  GtkWidget* nms = nullptr;
  GtkWidget* hysteresis = nullptr;
  GtkWidget* hysteresis_auto = nullptr;
  std::vector<GtkWidget*> threshold_method;  // its label and its list
  GtkWidget* min_length = nullptr;
  GtkWidget* local_radius = nullptr;
  std::vector<GtkWidget*> lines;  // its label and its list
  // Alt keys taken so far (see fw::gimp::free_mnemonic).
  std::string keys;
  // What the threshold's spin shows instead of the setting (empty: the
  // setting); set while the slider follows it.
  std::string auto_text;
  GtkWidget* auto_label = nullptr;
  bool quiet = false;
};

void show_thresholds(DialogState* s, const fw::RunResult& r);

void update_sensitivity(DialogState* s) {
  const gimp::Sensitivity on = gimp::sensitivity(*s->settings, s->gray);
  for (GtkWidget* w : s->thinning_group) gtk_widget_set_sensitive(w, on.steps);
  if (s->desaturate) gtk_widget_set_sensitive(s->desaturate, on.desaturate);
  if (s->threshold) gtk_widget_set_sensitive(s->threshold, on.threshold);
  if (s->despeckle) gtk_widget_set_sensitive(s->despeckle, on.despeckle);
  if (s->auto_threshold)
    gtk_widget_set_sensitive(s->auto_threshold, on.auto_threshold);
  if (s->prune) gtk_widget_set_sensitive(s->prune, on.prune);
  if (s->smooth) gtk_widget_set_sensitive(s->smooth, on.smooth);
  if (s->color_edges) gtk_widget_set_sensitive(s->color_edges, on.color_edges);
  if (s->nms) gtk_widget_set_sensitive(s->nms, on.nms);
  if (s->hysteresis) gtk_widget_set_sensitive(s->hysteresis, on.hysteresis);
  if (s->hysteresis_auto)
    gtk_widget_set_sensitive(s->hysteresis_auto, on.hysteresis_auto);
  for (GtkWidget* w : s->threshold_method)
    gtk_widget_set_sensitive(w, on.threshold_method);
  if (s->min_length) gtk_widget_set_sensitive(s->min_length, on.min_length);
  if (s->local_radius) gtk_widget_set_sensitive(s->local_radius, on.local_radius);
  for (GtkWidget* w : s->lines) gtk_widget_set_sensitive(w, on.lines);
  // The setting again, even before the preview catches up.
  if (!s->settings->auto_threshold) show_thresholds(s, {});
}

void filter_preview(DialogState* s) {
  if (s->preview) s->preview->invalidate();
}

// While the automatic threshold decides, the threshold row shows the
// values it chose (one, or one per colour channel) in place of its spin,
// and the slider stands at the first, without touching the setting.
void show_thresholds(DialogState* s, const fw::RunResult& r) {
  if (s->threshold == nullptr || s->auto_label == nullptr) return;
  gimp::Thresholds t;
  t.count = std::min(r.threshold_count, 3);
  for (int i = 0; i < t.count; ++i) t.values[i] = r.thresholds[i];
  const std::string text =
      gimp::chosen_threshold_text(*s->settings, s->gray, t, &fenwire_translate);
  if (text == s->auto_text) return;
  s->auto_text = text;
  // The tests read what the row shows from here.
  if (const char* log = g_getenv("FENWIRE_TEST_LOG"))
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "thresholds %s\n", text.empty() ? "-" : text.c_str());
      std::fclose(f);
    }
  s->quiet = true;
  gimp_label_spin_set_value(GIMP_LABEL_SPIN(s->threshold),
                            text.empty() || t.count == 0 ? s->vals->threshold
                                                         : t.values[0]);
  s->quiet = false;
  GtkWidget* spin = gimp_label_spin_get_spin_button(GIMP_LABEL_SPIN(s->threshold));
  gtk_label_set_text(GTK_LABEL(s->auto_label), text.c_str());
  gtk_widget_set_visible(s->auto_label, !text.empty());
  gtk_widget_set_visible(spin, text.empty());
}

// A label in the spin's place of the threshold row, hidden until there are
// automatic thresholds to show.
void add_threshold_label(DialogState* s) {
  GtkWidget* spin = gimp_label_spin_get_spin_button(GIMP_LABEL_SPIN(s->threshold));
  gint left = 0, top = 0, width = 1;
  gtk_container_child_get(GTK_CONTAINER(s->threshold), spin, "left-attach", &left,
                          "top-attach", &top, "width", &width, nullptr);
  s->auto_label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(s->auto_label), 1.0f);
  gtk_widget_set_no_show_all(s->auto_label, TRUE);
  gimp_help_set_help_data(s->auto_label, _(gimp::kTextChosenThresholdTip), nullptr);
  gtk_grid_attach(GTK_GRID(s->threshold), s->auto_label, left, top, width, 1);
}

// Every control's handler ends here; nothing may leave a toolkit callback.
void changed(DialogState* s) {
  fenwire_guarded("dialog", [s] {
    update_sensitivity(s);
    filter_preview(s);
  });
}

// The whole selection filtered as OK will filter it, reduced to fit; the
// 1:1 view shows the same filtered pixels.
FitPreview::Work preview_refresh(DialogState* s) {
  if (s->source.data == nullptr) return nullptr;
  const fw::ImageView source = s->source;
  const gimp::FitSize fit = s->preview->fitted_size();
  return [s, source, fit, settings = *s->settings](const std::atomic<bool>& cancel)
             -> FitPreview::Apply {
    fenwire_test_fault("preview");
    const int bpp = fw::channels(source.layout);
    auto fitted = std::make_shared<std::vector<uint8_t>>(fit.width * fit.height * bpp);
    auto full = std::make_shared<std::vector<uint8_t>>();
    const fw::ImageView dst = {fitted->data(), fit.width, fit.height, fit.width * bpp,
                               source.layout};
    fw::RunOptions opt;
    opt.preview = true;
    opt.cancel = &cancel;
    const fw::RunResult r = gimp::fitted_view(source, settings, *full, dst, opt);
    if (r.cancelled) return nullptr;
    return [s, r, fitted, full, source, bpp] {
      FitPreview& p = *s->preview;
      if (!r.ok) {
        p.show_source();
        p.message(r.out_of_memory ? _(gimp::kTextPreviewNoMemory)
                                  : std::string(_(gimp::kTextPreviewFailed)) + " " +
                                        (r.error ? r.error : ""));
        show_thresholds(s, {});
        return;
      }
      // The picture shown stays alive here until the next one replaces it.
      s->filtered.swap(*full);
      const fw::ImageView view = {s->filtered.data(), source.width, source.height,
                                  source.width * bpp, source.layout};
      p.show(view, std::move(*fitted));
      p.message("");
      show_thresholds(s, r);
    };
  };
}

// Check button bound to one field: a 0/1 setting or the automatic
// threshold's flag.
template <typename Field>
GtkWidget* bound_check(const char* label, Field* field, const char* tip,
                       DialogState* s) {
  gimp::keep_mnemonic(label, s->keys);
  GtkWidget* b = gtk_check_button_new_with_mnemonic(label);
  g_object_set_data(G_OBJECT(b), "fenwire-field", field);
  g_signal_connect(b, "toggled", G_CALLBACK(+[](GtkToggleButton* t,
                                                 DialogState* st) {
                     auto* f = static_cast<Field*>(
                         g_object_get_data(G_OBJECT(t), "fenwire-field"));
                     *f = gtk_toggle_button_get_active(t) ? 1 : 0;
                     changed(st);
                   }),
                   s);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), *field != 0);
  gimp_help_set_help_data(b, tip, nullptr);
  return b;
}

// Scale entry bound to one integer field.
GtkWidget* bound_scale(const char* label, int32_t* field, double upper,
                       double page, const char* tip, DialogState* s,
                       double lower = 0) {
  gimp::keep_mnemonic(label, s->keys);
  GtkWidget* e = gimp_scale_entry_new(label, *field, lower, upper, 0);
  gimp_label_spin_set_increments(GIMP_LABEL_SPIN(e), 1, page);
  // The constructor may clamp against a range it has not been given yet.
  gimp_label_spin_set_value(GIMP_LABEL_SPIN(e), *field);
  gtk_widget_set_size_request(gimp_scale_entry_get_range(GIMP_SCALE_ENTRY(e)),
                              150, -1);
  g_object_set_data(G_OBJECT(e), "fenwire-field", field);
  g_signal_connect(e, "value-changed", G_CALLBACK(+[](GimpLabelSpin* l,
                                                       DialogState* st) {
                     if (st->quiet) return;
                     auto* f = static_cast<int32_t*>(
                         g_object_get_data(G_OBJECT(l), "fenwire-field"));
                     *f = static_cast<int32_t>(
                         std::lround(gimp_label_spin_get_value(l)));
                     changed(st);
                   }),
                   s);
  gimp_help_set_help_data(e, tip, nullptr);
  return e;
}

void color_toggle_update(GtkToggleButton* t, DialogState* s) {
  s->color_white = gtk_toggle_button_get_active(t) ? 1 : 0;
  s->vals->color = gimp::color_from_white(s->color_white);
  changed(s);
}

void fenwire_radio_button_callback(GtkWidget* w, DialogState* s) {
  if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w))) return;
  s->vals->mode =
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "gimp-item-data"));
  changed(s);
}

GtkWidget* framed_grid(GtkWidget* box, const char* title);

// A labelled list of a choice argument's items, bound to the setting
// through the argument's own setter. Returns the label and the list.
std::vector<GtkWidget*> bound_choice(GtkWidget* grid, int row, const char* label,
                                     const gimp::PhotoArg& arg, void (*set)(fw::Settings&, int, int32_t),
                                     int index, int32_t value, DialogState* s,
                                     float xalign = 0.0f) {
  const std::string text = gimp::free_mnemonic(label, s->keys);
  GtkWidget* l = gtk_label_new_with_mnemonic(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), xalign);
  gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
  GtkListStore* store = GTK_LIST_STORE(g_object_new(GIMP_TYPE_INT_STORE, nullptr));
  for (int k = 0; k < gimp::choice_count(arg); ++k) {
    const gimp::ChoiceItem c = gimp::choice_item(arg, k);
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    gtk_list_store_set(store, &it, GIMP_INT_STORE_VALUE, c.id, GIMP_INT_STORE_LABEL,
                       _(c.label), -1);
  }
  GtkWidget* combo =
      GTK_WIDGET(g_object_new(GIMP_TYPE_INT_COMBO_BOX, "model", store, nullptr));
  g_object_unref(store);
  gtk_label_set_mnemonic_widget(GTK_LABEL(l), combo);
  g_object_set_data(G_OBJECT(combo), "fenwire-set", reinterpret_cast<gpointer>(set));
  g_object_set_data(G_OBJECT(combo), "fenwire-index", GINT_TO_POINTER(index));
  gimp_int_combo_box_connect(
      GIMP_INT_COMBO_BOX(combo), value,
      G_CALLBACK(+[](GtkWidget* w, DialogState* st) {
        gint v = 0;
        if (!gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(w), &v)) return;
        auto set = reinterpret_cast<void (*)(fw::Settings&, int, int32_t)>(
            g_object_get_data(G_OBJECT(w), "fenwire-set"));
        set(*st->settings, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "fenwire-index")), v);
        changed(st);
      }),
      s, nullptr);
  for (int k = 0; k < gimp::choice_count(arg); ++k)
    if (gimp::choice_item(arg, k).id == value)
      gimp_help_set_help_data(combo, _(gimp::choice_item(arg, k).tip), nullptr);
  gtk_grid_attach(GTK_GRID(grid), combo, 1, row, 2, 1);
  return {l, combo};
}

// The photo stages' group; its Alt keys are the ones the dialog's other
// controls left free.
void photo_group(GtkWidget* box, DialogState* s, bool threshold_rule) {
  fw::Settings& st = *s->settings;
  auto text = [s](fw::ParamId id) {
    return gimp::free_mnemonic(_(label(id)), s->keys);
  };
  GtkWidget* grid = framed_grid(box, _(gimp::kTextPhoto));
  s->smooth = bound_scale(text(fw::kParamSmooth).c_str(), &st.smooth,
                          gimp::slider_max(fw::kParamSmooth), gimp::kLevelPage,
                          _(tip(fw::kParamSmooth)), s);
  gtk_grid_attach(GTK_GRID(grid), s->smooth, 0, 0, 3, 1);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_grid_attach(GTK_GRID(grid), row, 0, 1, 3, 1);
  s->color_edges = bound_check(text(fw::kParamColorEdges).c_str(),
                               &st.color_edges, _(tip(fw::kParamColorEdges)), s);
  gtk_box_pack_start(GTK_BOX(row), s->color_edges, TRUE, TRUE, 0);
  s->nms = bound_check(text(fw::kParamNms).c_str(), &st.nms,
                       _(tip(fw::kParamNms)), s);
  gtk_box_pack_start(GTK_BOX(row), s->nms, TRUE, TRUE, 0);
  s->hysteresis = bound_scale(text(fw::kParamHysteresis).c_str(), &st.hysteresis,
                              gimp::slider_max(fw::kParamHysteresis),
                              gimp::kLevelPage, _(tip(fw::kParamHysteresis)), s);
  gtk_grid_attach(GTK_GRID(grid), s->hysteresis, 0, 2, 3, 1);
  s->hysteresis_auto =
      bound_check(text(fw::kParamHysteresisAuto).c_str(), &st.hysteresis_auto,
                  _(tip(fw::kParamHysteresisAuto)), s);
  gtk_grid_attach(GTK_GRID(grid), s->hysteresis_auto, 0, 3, 3, 1);

  // The automatic threshold's rule and the local rule's window, where there
  // is an automatic threshold.
  if (threshold_rule) {
    constexpr int kRule = 5;  // the threshold rule's index in kPhotoArgs
    s->threshold_method = bound_choice(grid, 4, _(fw::kThresholdMethodLabel),
                                       gimp::kPhotoArgs[kRule], gimp::set_photo_value,
                                       kRule, gimp::photo_value(st, kRule), s);
    s->local_radius =
        bound_scale(text(fw::kParamLocalRadius).c_str(), &st.local_radius,
                    gimp::slider_max(fw::kParamLocalRadius), gimp::kLevelPage,
                    _(tip(fw::kParamLocalRadius)), s,
                    static_cast<double>(fw::kParams[fw::kParamLocalRadius].ui_min));
    gtk_grid_attach(GTK_GRID(grid), s->local_radius, 0, 5, 3, 1);
  }

  s->min_length = bound_scale(text(fw::kParamMinLength).c_str(), &st.min_length,
                              gimp::slider_max(fw::kParamMinLength),
                              gimp::kLevelPage, _(tip(fw::kParamMinLength)), s);
  gtk_grid_attach(GTK_GRID(grid), s->min_length, 0, 6, 3, 1);
}

// An etched frame packed into `box`, holding the grid it returns.
GtkWidget* framed_grid(GtkWidget* box, const char* title) {
  GtkWidget* frame = gtk_frame_new(title);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_box_pack_start(GTK_BOX(box), frame, TRUE, TRUE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 4);
  gtk_container_add(GTK_CONTAINER(frame), grid);
  return grid;
}

// The path dialog's view: the selection as it is, its traced lines over it.
FitPreview::Work path_refresh(DialogState* s) {
  if (s->source.data == nullptr) return nullptr;
  gimp::PathSettings in, p;
  in.s = *s->settings;
  in.simplify = s->path->simplify;
  if (!gimp::path_preview_settings(in, !s->gray, p)) {
    s->preview->set_lines({});
    return nullptr;
  }
  // Traced, joined and curved as OK will make the path.
  const gimp::TracePlan plan = gimp::trace_plan(p.simplify, s->path->curves, s->path->join);
  return [s, plan, source = s->source, settings = p.s](
             const std::atomic<bool>& cancel) -> FitPreview::Apply {
    fenwire_test_fault("preview");
    fw::RunOptions opt;
    opt.preview = true;
    opt.cancel = &cancel;
    std::vector<fw::Path> paths;
    const fw::TraceRun r = fw::trace(source, settings, plan.trace, opt, paths);
    if (r.filter.cancelled) return nullptr;
    auto strokes = std::make_shared<std::vector<fw::CurvePath>>();
    const bool fitted = r.filter.ok && r.trace.ok && fw::fit_curves(paths, plan.curves, *strokes);
    return [s, r, strokes, fitted] {
      FitPreview& p = *s->preview;
      p.set_lines(std::move(*strokes));
      if (r.filter.out_of_memory || r.trace.out_of_memory ||
          (r.filter.ok && r.trace.ok && !fitted))
        p.message(_(gimp::kTextPreviewNoMemory));
      else if (!r.filter.ok || !r.trace.ok)
        p.message(std::string(_(gimp::kTextPreviewFailed)) + " " +
                  (r.trace.too_many_pixels ? _(gimp::too_many_lines_message())
                   : r.filter.error        ? r.filter.error
                   : r.trace.error         ? r.trace.error
                                           : ""));
      else
        p.message("");
    };
  };
}

// Simplify: a fraction of a pixel, so a scale of its own.
GtkWidget* simplify_scale(double* field, DialogState* s) {
  const std::string text = gimp::free_mnemonic(_(gimp::kSimplifyLabel), s->keys);
  GtkWidget* e = gimp_scale_entry_new(text.c_str(), *field, 0, gimp::kSimplifySliderMax, 2);
  gimp_label_spin_set_increments(GIMP_LABEL_SPIN(e), 0.1, 1);
  gimp_label_spin_set_value(GIMP_LABEL_SPIN(e), *field);
  gtk_widget_set_size_request(gimp_scale_entry_get_range(GIMP_SCALE_ENTRY(e)), 150, -1);
  g_object_set_data(G_OBJECT(e), "fenwire-field", field);
  g_signal_connect(e, "value-changed", G_CALLBACK(+[](GimpLabelSpin* l, DialogState* st) {
                     *static_cast<double*>(g_object_get_data(G_OBJECT(l), "fenwire-field")) =
                         gimp_label_spin_get_value(l);
                     changed(st);
                   }),
                   s);
  gimp_help_set_help_data(e, _(gimp::kSimplifyBlurb), nullptr);
  return e;
}

// The path's own rows: simplify, then curves and joined strokes.
void path_rows(GtkWidget* grid, DialogState* s) {
  gtk_grid_attach(GTK_GRID(grid), simplify_scale(&s->path->simplify, s), 0, 8, 3, 1);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_grid_attach(GTK_GRID(grid), row, 1, 9, 2, 1);
  struct Flag {
    const char* label;
    const char* tip;
    bool* field;
  };
  const Flag flags[] = {
      {gimp::kCurvesLabel, gimp::kCurvesBlurb, &s->path->curves},
      {gimp::kJoinLabel, gimp::kJoinBlurb, &s->path->join},
  };
  for (const Flag& f : flags) {
    const std::string text = gimp::free_mnemonic(_(f.label), s->keys);
    GtkWidget* b = bound_check(text.c_str(), f.field, _(f.tip), s);
    gtk_box_pack_start(GTK_BOX(row), b, TRUE, TRUE, 0);
  }
}

// Both dialogs: the filter's (`simplify` null) and the path's, which has
// no thinning or desaturate switch (both are on for the path), no line
// colour, no automatic threshold and the simplification. Same controls,
// texts, ranges and order otherwise.
bool run_dialog(GimpDrawable* drawable, fw::Settings& settings,
                gimp::PathSettings* path_settings) {
  const bool path = path_settings != nullptr;
  LineVals& vals = settings.vals;
  DialogState s;
  s.settings = &settings;
  s.vals = &vals;
  s.drawable = drawable;
  s.path = path_settings;
  s.gray = gimp_drawable_is_gray(drawable);
  s.color_white = gimp::color_white_from_color(vals.color);
  // Keys of the controls that are not bound below: buttons, preview switch,
  // operators and targets.
  for (const char* k : {_("_Cancel"), _("_OK"), _("_Help"), _(gimp::kTextAutoPreview),
                        _(gimp::kTextFitPreview), _(gimp::white_target().label),
                        _(gimp::black_target().label)})
    gimp::keep_mnemonic(k, s.keys);
  for (const fw::OperatorInfo& op : kOperators) gimp::keep_mnemonic(_(op.label), s.keys);

  const std::string title = path ? gimp::dialog_title(_(gimp::kPathMenuLabel))
                                 : std::string(_(gimp::kTextDialogTitle));
  GtkWidget* dialog = gimp_dialog_new(
      title.c_str(), gimp::kRole3, nullptr, GtkDialogFlags(0), gimp_standard_help_func,
      path ? gimp::kPathProcedure : gimp::kProcedure3, _("_Cancel"), GTK_RESPONSE_CANCEL,
      _("_OK"), GTK_RESPONSE_OK, nullptr);
  gimp_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK,
                                           GTK_RESPONSE_CANCEL, -1);
  // Return accepts the dialog from any control.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gimp_window_set_transient(GTK_WINDOW(dialog));

  GtkWidget* main_vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(main_vbox), 6);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))),
                     main_vbox, TRUE, TRUE, 0);

  GtkWidget* upper = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(main_vbox), upper, FALSE, FALSE, 0);

  // Preview: the selection as it is now, read once.
  GtkWidget* pframe = gimp_frame_new(_(gimp::kTextPreview));
  gtk_box_pack_start(GTK_BOX(upper), pframe, FALSE, FALSE, 0);
  gint sx = 0, sy = 0, sw = 0, sh = 0;
  gimp_drawable_mask_intersect(drawable, &sx, &sy, &sw, &sh);
  auto preview = std::make_unique<FitPreview>(
      static_cast<size_t>(std::max(sw, 0)), static_cast<size_t>(std::max(sh, 0)),
      fenwire_layout(drawable),
      [&s, path] { return path ? path_refresh(&s) : preview_refresh(&s); });
  s.preview = preview.get();
  gtk_container_add(GTK_CONTAINER(pframe), preview->widget());
  std::string why;
  if (!fenwire_guarded("preview", [&] {
        FenwireReader io;
        const gimp::BlockJob job = fenwire_block_job(drawable, sx, sy, sw, sh, io);
        io.src = gimp_drawable_get_buffer(drawable);
        std::string message;
        const bool read = gimp::read_block(job, io, settings,
                                           _(gimp::out_of_memory_format()), s.block,
                                           message);
        g_object_unref(io.src);
        if (!read) throw std::bad_alloc();
        s.source = s.block.view;
        preview->set_source(s.source);
        // The path's lines are drawn over the selection as it is, faded.
        if (path) {
          preview->fade_picture();
          preview->show_source();
        }
      }, &why))
    preview->message(std::string(_(gimp::kTextPreviewFailed)) + " " + why);

  // Edge algorithm: one item per operator, in mode order.
  static_assert(fw::kOperatorCount == 7, "the radio group lists seven items");
  GtkWidget* radio[fw::kOperatorCount] = {};
  GtkWidget* algo = gimp_int_radio_group_new(
      TRUE, _(gimp::kTextAlgorithm),
      G_CALLBACK(fenwire_radio_button_callback), &s, nullptr, vals.mode,
      _(kOperators[0].label), kOperators[0].mode, &radio[0],
      _(kOperators[1].label), kOperators[1].mode, &radio[1],
      _(kOperators[2].label), kOperators[2].mode, &radio[2],
      _(kOperators[3].label), kOperators[3].mode, &radio[3],
      _(kOperators[4].label), kOperators[4].mode, &radio[4],
      _(kOperators[5].label), kOperators[5].mode, &radio[5],
      _(kOperators[6].label), kOperators[6].mode, &radio[6], nullptr);
  for (int i = 0; i < fw::kOperatorCount; ++i)
    gimp_help_set_help_data(radio[i], _(kOperators[i].tip), nullptr);
  gtk_box_pack_start(GTK_BOX(upper), algo, TRUE, TRUE, 0);

  gtk_box_pack_start(GTK_BOX(main_vbox), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                     TRUE, TRUE, 0);

  // Parameters.
  GtkWidget* grid = framed_grid(main_vbox, _(gimp::kTextParameters));

  if (!path) {
    GtkWidget* thinning = bound_check(
        _(label(fw::kParamThinning)), &vals.thinning,
        _(tip(fw::kParamThinning)), &s);
    gtk_grid_attach(GTK_GRID(grid), thinning, 0, 0, 3, 1);
  }

  GtkWidget* threshold = bound_scale(
      _(label(fw::kParamThreshold)), &vals.threshold,
      gimp::slider_max(fw::kParamThreshold), gimp::kLevelPage,
      _(tip(fw::kParamThreshold)), &s);
  gtk_grid_attach(GTK_GRID(grid), threshold, 0, 1, 3, 1);
  GtkWidget* amount = bound_scale(
      _(label(fw::kParamAmount)), &vals.amount,
      gimp::slider_max(fw::kParamAmount), gimp::kLevelPage,
      _(tip(fw::kParamAmount)), &s);
  gtk_grid_attach(GTK_GRID(grid), amount, 0, 2, 3, 1);
  // Bounded by the whole drawable, not the selection.
  const int max_steps = gimp::max_steps(gimp_drawable_get_width(drawable),
                                        gimp_drawable_get_height(drawable));
  GtkWidget* steps = bound_scale(_(label(fw::kParamSteps)), &vals.steps,
                                 max_steps, 1, _(tip(fw::kParamSteps)), &s);
  gtk_grid_attach(GTK_GRID(grid), steps, 0, 3, 3, 1);

  GtkWidget* row4 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_grid_attach(GTK_GRID(grid), row4, 1, 4, 2, 1);
  GtkWidget* desat = nullptr;
  if (!path) {
    desat = bound_check(_(label(fw::kParamDesaturate)), &vals.desaturate,
                        _(tip(fw::kParamDesaturate)), &s);
    gtk_box_pack_start(GTK_BOX(row4), desat, TRUE, TRUE, 0);
  }
  GtkWidget* invert = bound_check(
      _(label(fw::kParamInvert)), &vals.invert,
      _(tip(fw::kParamInvert)), &s);
  gtk_box_pack_start(GTK_BOX(row4), invert, TRUE, TRUE, 0);

  // Reserved flag: not editable here, its stored value passes through.

  GtkWidget* label_c = gtk_label_new(_(gimp::kTextTargetColor));
  gtk_label_set_xalign(GTK_LABEL(label_c), 1.0);
  gtk_label_set_justify(GTK_LABEL(label_c), GTK_JUSTIFY_RIGHT);
  gtk_grid_attach(GTK_GRID(grid), label_c, 0, 7, 1, 1);
  GtkWidget* row7 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_grid_attach(GTK_GRID(grid), row7, 1, 7, 2, 1);
  GtkWidget* white = gtk_radio_button_new_with_mnemonic(
      nullptr, _(gimp::white_target().label));
  GtkWidget* black = gtk_radio_button_new_with_mnemonic_from_widget(
      GTK_RADIO_BUTTON(white), _(gimp::black_target().label));
  gtk_box_pack_start(GTK_BOX(row7), white, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row7), black, TRUE, TRUE, 0);
  g_signal_connect(white, "toggled", G_CALLBACK(color_toggle_update), &s);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.color_white ? white : black), TRUE);
  gimp_help_set_help_data(white, _(gimp::white_target().tip), nullptr);
  gimp_help_set_help_data(black, _(gimp::black_target().tip), nullptr);
  // The line colour, under the target that decides it otherwise; the path
  // is the same whatever colour its pixels would have.
  if (!path)
    s.lines = bound_choice(grid, 8, _(fw::kLineColorLabel), gimp::kLateArgs[0],
                           gimp::set_late_value, 0, gimp::late_value(settings, 0), &s, 1.0f);
  else
    path_rows(grid, &s);

  // Clean-up: what is left of specks, holes and spurs, and a threshold the
  // image chooses itself.
  GtkWidget* stages = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(main_vbox), stages, TRUE, TRUE, 0);
  GtkWidget* cgrid = framed_grid(stages, _(gimp::kTextCleanup));
  s.despeckle = bound_scale(_(label(fw::kParamDespeckle)), &settings.despeckle,
                            gimp::slider_max(fw::kParamDespeckle), gimp::kLevelPage,
                            _(tip(fw::kParamDespeckle)), &s);
  gtk_grid_attach(GTK_GRID(cgrid), s.despeckle, 0, 0, 3, 1);
  s.prune = bound_scale(_(label(fw::kParamPrune)), &settings.prune,
                        gimp::slider_max(fw::kParamPrune), gimp::kLevelPage,
                        _(tip(fw::kParamPrune)), &s);
  gtk_grid_attach(GTK_GRID(cgrid), s.prune, 0, 1, 3, 1);
  if (!path) {
    s.auto_threshold = bound_check(_(label(fw::kParamAutoThreshold)),
                                  &settings.auto_threshold,
                                  _(tip(fw::kParamAutoThreshold)), &s);
    gtk_grid_attach(GTK_GRID(cgrid), s.auto_threshold, 0, 2, 3, 1);
  }

  // Photo: smoothing, edge thinning and the rest of what photographs need.
  photo_group(stages, &s, !path);

  s.thinning_group = {steps, label_c, white, black};
  s.desaturate = desat;
  s.threshold = threshold;
  add_threshold_label(&s);
  update_sensitivity(&s);

  gtk_widget_show_all(dialog);
  preview->refresh_now();
  const gboolean ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
  s.preview = nullptr;
  gtk_widget_destroy(dialog);
  preview.reset();

  vals.color = gimp::color_from_white(s.color_white);
  return ok;
}

}  // namespace

gboolean fenwire_dialog(GimpDrawable* drawable, fw::Settings& settings) {
  return run_dialog(drawable, settings, nullptr);
}

bool fenwire_path_dialog(GimpDrawable* drawable, fw::gimp::PathSettings& p) {
  return run_dialog(drawable, p.s, &p);
}

bool fenwire_display_available() {
  const gchar* name = gimp_display_name();
  if (name != nullptr && *name != '\0') g_setenv("DISPLAY", name, TRUE);
  g_set_prgname(fw::gimp::kBinary3);
  return gtk_init_check(nullptr, nullptr);
}
