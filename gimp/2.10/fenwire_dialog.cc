#include "fenwire_dialog.h"

#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

#include <string>
#include <vector>

#include "dialog_model.h"
#include "fenwire_preview.h"
#include "procedure.h"
#include "ui210.h"

namespace gimp = fw::gimp;
using fw::kOperators;
using gimp::label;
using gimp::tip;

namespace {

// The settings the open dialog edits.
fw::Settings* settings = nullptr;
LineVals* vals = nullptr;
// 1 while the White target is chosen; mirrors the colour for the radio pair.
gint color_white;
bool gray = false;

// The widgets that only matter while thinning is on, in the order their
// sensitivity is set.
const char* const kThinningKeys[] = {"steps1",  "steps2",  "steps3", "label_c",
                                     "toggle0", "toggle1", "toggle2"};

// The controls that follow the settings (see fw::gimp::sensitivity); a
// scale entry counts as its label, scale and spin button.
struct Controls {
  std::vector<GtkWidget*> desaturate, threshold, despeckle, auto_threshold,
      prune, smooth, color_edges, nms, hysteresis, hysteresis_auto,
      threshold_method, min_length, local_radius, lines;
  // In the threshold's spin button's place while the automatic threshold
  // chooses it.
  GtkWidget* threshold_spin = nullptr;
  GtkWidget* chosen = nullptr;
  gimp::Thresholds thresholds;
  // Alt keys taken so far (see fw::gimp::free_mnemonic).
  std::string keys;
};
Controls controls;

std::vector<GtkWidget*> scale_widgets(GtkObject* adj) {
  return {GTK_WIDGET(GIMP_SCALE_ENTRY_LABEL(adj)),
          GTK_WIDGET(GIMP_SCALE_ENTRY_SCALE(adj)),
          GTK_WIDGET(GIMP_SCALE_ENTRY_SPINBUTTON(adj))};
}

void set_sensitive(const std::vector<GtkWidget*>& ws, bool on) {
  for (GtkWidget* w : ws) gtk_widget_set_sensitive(w, on);
}

// The chosen threshold in the spin button's place, or the spin button.
void show_chosen() {
  Controls& c = controls;
  if (c.chosen == nullptr) return;
  const std::string text = gimp::chosen_threshold_text(
      *settings, gray, c.thresholds, &host210::translate);
  if (text.empty()) {
    gtk_widget_hide(c.chosen);
    gtk_widget_show(c.threshold_spin);
  } else {
    gtk_label_set_text(GTK_LABEL(c.chosen), text.c_str());
    gtk_widget_hide(c.threshold_spin);
    gtk_widget_show(c.chosen);
  }
}

void update_sensitivity() {
  const gimp::Sensitivity on = gimp::sensitivity(*settings, gray);
  Controls& c = controls;
  set_sensitive(c.desaturate, on.desaturate);
  set_sensitive(c.threshold, on.threshold);
  set_sensitive(c.despeckle, on.despeckle);
  set_sensitive(c.auto_threshold, on.auto_threshold);
  set_sensitive(c.prune, on.prune);
  set_sensitive(c.smooth, on.smooth);
  set_sensitive(c.color_edges, on.color_edges);
  set_sensitive(c.nms, on.nms);
  set_sensitive(c.hysteresis, on.hysteresis);
  set_sensitive(c.hysteresis_auto, on.hysteresis_auto);
  set_sensitive(c.threshold_method, on.threshold_method);
  set_sensitive(c.min_length, on.min_length);
  set_sensitive(c.local_radius, on.local_radius);
  set_sensitive(c.lines, on.lines);
  show_chosen();
}

// Every control ends here: the greyed controls follow, then the preview.
void settings_changed(GtkWidget* widget, gpointer) {
  update_sensitivity();
  filter_preview(widget, nullptr);
}

void preview_thresholds(const gimp::Thresholds& t) {
  controls.thresholds = t;
  show_chosen();
}

// A check button that writes its state into `field` and refreshes the
// preview. Connected before the state is set, so a state other than the
// widget's default runs the binding once.
GtkWidget* bound_check_button(const char* label, gint32* field,
                              const char* tip) {
  GtkWidget* toggle = gtk_check_button_new_with_mnemonic(label);
  fenwire_connect(toggle, "toggled", G_CALLBACK(gimp_toggle_button_update),
                  field);
  fenwire_connect(toggle, "toggled", G_CALLBACK(settings_changed), nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), *field);
  if (tip) gimp_help_set_help_data(toggle, tip, nullptr);
  return toggle;
}

// The classic and clean-up settings keep their keys; the later ones take
// what is left.
bool keeps_key(fw::ParamId id) {
  return id <= fw::kParamAutoThreshold;
}
std::string text_for(fw::ParamId id) {
  return keeps_key(id) ? std::string(_(label(id)))
                       : gimp::free_mnemonic(_(label(id)), controls.keys);
}

void bool_update(GtkWidget* widget, gpointer data) {
  *static_cast<bool*>(data) =
      gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) != FALSE;
}

// The same for a flag of the settings after the nine.
GtkWidget* bound_flag(fw::ParamId id, bool* field) {
  const std::string text = text_for(id);
  GtkWidget* toggle = gtk_check_button_new_with_mnemonic(text.c_str());
  fenwire_connect(toggle, "toggled", G_CALLBACK(bool_update), field);
  fenwire_connect(toggle, "toggled", G_CALLBACK(settings_changed), nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), *field);
  gimp_help_set_help_data(toggle, _(tip(id)), nullptr);
  return toggle;
}

GtkObject* bound_scale_entry(GtkWidget* table, int row, fw::ParamId id,
                             gint32* field, double page, double upper = -1) {
  const std::string text = text_for(id);
  GtkObject* adj = setting_scale(table, row, id, *field, page, text, upper);
  fenwire_connect(adj, "value_changed", G_CALLBACK(gimp_int_adjustment_update),
                  field);
  fenwire_connect(adj, "value_changed", G_CALLBACK(settings_changed), nullptr);
  return adj;
}

// A labelled list of a choice argument's items (GIMP 3's order and texts),
// bound to the setting through the argument's own setter.
struct ChoiceBinding {
  const gimp::PhotoArg* arg;
  void (*set)(fw::Settings&, int, int32_t);
  int index;
};

void choice_changed(GtkWidget* combo, gpointer data) {
  const auto* b = static_cast<const ChoiceBinding*>(data);
  gint v = 0;
  if (!gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(combo), &v)) return;
  b->set(*settings, b->index, v);
  for (int k = 0; k < gimp::choice_count(*b->arg); ++k)
    if (gimp::choice_item(*b->arg, k).id == v)
      gimp_help_set_help_data(combo, _(gimp::choice_item(*b->arg, k).tip), nullptr);
  settings_changed(combo, nullptr);
}

std::vector<GtkWidget*> bound_choice(GtkWidget* table, int row, const char* text,
                                     const ChoiceBinding* b, int32_t value) {
  GtkWidget* combo = GTK_WIDGET(g_object_new(GIMP_TYPE_INT_COMBO_BOX, nullptr));
  for (int k = 0; k < gimp::choice_count(*b->arg); ++k) {
    const gimp::ChoiceItem c = gimp::choice_item(*b->arg, k);
    gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(combo), GIMP_INT_STORE_VALUE,
                              c.id, GIMP_INT_STORE_LABEL, _(c.label), -1);
  }
  gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(combo), value);
  for (int k = 0; k < gimp::choice_count(*b->arg); ++k)
    if (gimp::choice_item(*b->arg, k).id == value)
      gimp_help_set_help_data(combo, _(gimp::choice_item(*b->arg, k).tip), nullptr);
  fenwire_connect(combo, "changed", G_CALLBACK(choice_changed),
                  const_cast<ChoiceBinding*>(b));
  const std::string l = gimp::free_mnemonic(text, controls.keys);
  GtkWidget* lw = gimp_table_attach_aligned(GTK_TABLE(table), 0, row, l.c_str(),
                                            1.0, 0.5, combo, 2, FALSE);
  return {lw, combo};
}

constexpr int kRule = 5;  // the threshold rule's index in kPhotoArgs
const ChoiceBinding kRuleBinding = {&gimp::kPhotoArgs[kRule], gimp::set_photo_value, kRule};
const ChoiceBinding kLinesBinding = {&gimp::kLateArgs[0], gimp::set_late_value, 0};

GtkWidget* framed_table(GtkWidget* box, const char* title, int rows) {
  GtkWidget* frame = gtk_frame_new(title);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_box_pack_start(GTK_BOX(box), frame, TRUE, TRUE, 0);
  // Rows at the top, as tall as they need.
  GtkWidget* vbox = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), vbox);
  GtkWidget* table = gtk_table_new(rows, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 4);
  gtk_table_set_row_spacings(GTK_TABLE(table), 2);
  gtk_container_set_border_width(GTK_CONTAINER(table), 4);
  gtk_box_pack_start(GTK_BOX(vbox), table, FALSE, FALSE, 0);
  return table;
}

// Clean-up: what is left of specks, holes and spurs, and a threshold the
// image chooses itself.
void cleanup_group(GtkWidget* box) {
  fw::Settings& s = *settings;
  Controls& c = controls;
  GtkWidget* table = framed_table(box, _(gimp::kTextCleanup), 3);
  c.despeckle = scale_widgets(
      bound_scale_entry(table, 0, fw::kParamDespeckle, &s.despeckle, gimp::kLevelPage));
  c.prune = scale_widgets(
      bound_scale_entry(table, 1, fw::kParamPrune, &s.prune, gimp::kLevelPage));
  GtkWidget* a = bound_flag(fw::kParamAutoThreshold, &s.auto_threshold);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 2, nullptr, 1.0, 0.5, a, 2, FALSE);
  c.auto_threshold = {a};
}

// Photo: smoothing, edge thinning and the rest of what photographs need, in
// GIMP 3's order.
void photo_group(GtkWidget* box) {
  fw::Settings& s = *settings;
  Controls& c = controls;
  GtkWidget* table = framed_table(box, _(gimp::kTextPhoto), 7);
  c.smooth = scale_widgets(
      bound_scale_entry(table, 0, fw::kParamSmooth, &s.smooth, gimp::kLevelPage));
  GtkWidget* row = gtk_hbox_new(FALSE, 4);
  GtkWidget* ce = bound_flag(fw::kParamColorEdges, &s.color_edges);
  gtk_box_pack_start(GTK_BOX(row), ce, TRUE, TRUE, 0);
  GtkWidget* nms = bound_flag(fw::kParamNms, &s.nms);
  gtk_box_pack_start(GTK_BOX(row), nms, TRUE, TRUE, 0);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 1, nullptr, 1.0, 0.5, row, 2, FALSE);
  c.color_edges = {ce};
  c.nms = {nms};
  c.hysteresis = scale_widgets(bound_scale_entry(table, 2, fw::kParamHysteresis,
                                                 &s.hysteresis, gimp::kLevelPage));
  GtkWidget* ha = bound_flag(fw::kParamHysteresisAuto, &s.hysteresis_auto);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 3, nullptr, 1.0, 0.5, ha, 2, FALSE);
  c.hysteresis_auto = {ha};
  c.threshold_method = bound_choice(table, 4, _(fw::kThresholdMethodLabel), &kRuleBinding,
                                    gimp::photo_value(s, kRule));
  // Its window, beside the rule that uses it.
  c.local_radius = scale_widgets(bound_scale_entry(
      table, 5, fw::kParamLocalRadius, &s.local_radius, gimp::kLevelPage));
  c.min_length = scale_widgets(bound_scale_entry(table, 6, fw::kParamMinLength,
                                                 &s.min_length, gimp::kLevelPage));
}

void thinning_toggled(GtkWidget* widget, gpointer) {
  fw::Settings s = *settings;
  s.vals.thinning =
      gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? 1 : 0;
  const gimp::Sensitivity on = gimp::sensitivity(s, false);
  const gboolean state[] = {on.steps,  on.steps,     on.steps, on.target,
                            on.isolation, on.target, on.target};
  static_assert(G_N_ELEMENTS(state) == G_N_ELEMENTS(kThinningKeys));
  for (size_t i = 0; i < G_N_ELEMENTS(kThinningKeys); ++i) {
    gtk_widget_set_sensitive(
        GTK_WIDGET(g_object_get_data(G_OBJECT(widget), kThinningKeys[i])),
        state[i]);
  }
}

void color_toggle_update(GtkWidget* widget, gpointer data) {
  gimp_toggle_button_update(widget, data);
  vals->color = gimp::color_from_white(color_white);
  filter_preview(widget, nullptr);
}

void fenwire_radio_button_callback(GtkWidget* widget, gpointer data) {
  gimp_radio_button_update(widget, data);
  // The group also signals the button that was switched off; one refresh,
  // for the newly active item, is enough.
  if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)))
    settings_changed(widget, nullptr);
}

}  // namespace

gboolean fenwire_dialog(GimpDrawable* drw, const SelectionBox& sel,
                        fw::Settings& edited) {
  settings = &edited;
  vals = &edited.vals;
  LineVals& lvals = edited.vals;
  controls = Controls{};
  gray = gimp_drawable_is_gray(drw->drawable_id);
  color_white = gimp::color_white_from_color(lvals.color);
  // Keys of the controls that had theirs first: the buttons, the preview's
  // switches, the operators, the targets and the classic settings.
  // GTK's stock Cancel and OK buttons take _C and _O.
  for (const char* k : {_("_Help"), _("_Cancel"), _("_OK"), _(gimp::kTextAutoPreview),
                        _(gimp::kTextFitPreview),
                        _(gimp::white_target().label), _(gimp::black_target().label)})
    gimp::keep_mnemonic(k, controls.keys);
  for (const fw::OperatorInfo& op : kOperators)
    gimp::keep_mnemonic(_(op.label), controls.keys);
  for (fw::ParamId id : {fw::kParamThinning, fw::kParamThreshold, fw::kParamAmount,
                         fw::kParamSteps, fw::kParamDesaturate, fw::kParamInvert,
                         fw::kParamDespeckle, fw::kParamPrune, fw::kParamAutoThreshold})
    gimp::keep_mnemonic(_(label(id)), controls.keys);

  gimp_ui_init(gimp::kProcedure, FALSE);

  GtkWidget* dlg = gimp_dialog_new(
      _(gimp::kTextDialogTitle), gimp::kProcedure, nullptr, GtkDialogFlags(0),
      gimp_standard_help_func, gimp::kProcedure, GTK_STOCK_CANCEL,
      GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);

  GtkWidget* main_vbox = gtk_vbox_new(FALSE, 4);
  gtk_container_set_border_width(GTK_CONTAINER(main_vbox), 6);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dlg)->vbox), main_vbox, TRUE, TRUE,
                     0);
  gtk_widget_show(main_vbox);

  GtkWidget* hbox = gtk_hbox_new(FALSE, 4);
  gtk_box_pack_start(GTK_BOX(main_vbox), hbox, FALSE, FALSE, 0);
  gtk_widget_show(hbox);

  GtkWidget* frame = gtk_frame_new(_(gimp::kTextPreview));
  gtk_container_set_border_width(GTK_CONTAINER(frame), 0);
  gtk_box_pack_start(GTK_BOX(hbox), frame, FALSE, FALSE, 0);
  gtk_widget_show(frame);
  fenwire_preview_new(frame, drw, sel, &edited, preview_thresholds);

  // The algorithm group: one item per operator, in mode order.
  static_assert(fw::kOperatorCount == 7, "the radio group lists seven items");
  GtkWidget* algo[fw::kOperatorCount];
  frame = gimp_int_radio_group_new(
      TRUE, _(gimp::kTextAlgorithm),
      G_CALLBACK(fenwire_radio_button_callback), &lvals.mode, lvals.mode,
      _(kOperators[0].label), kOperators[0].mode, &algo[0],
      _(kOperators[1].label), kOperators[1].mode, &algo[1],
      _(kOperators[2].label), kOperators[2].mode, &algo[2],
      _(kOperators[3].label), kOperators[3].mode, &algo[3],
      _(kOperators[4].label), kOperators[4].mode, &algo[4],
      _(kOperators[5].label), kOperators[5].mode, &algo[5],
      _(kOperators[6].label), kOperators[6].mode, &algo[6], nullptr);
  for (int i = 0; i < fw::kOperatorCount; ++i)
    gimp_help_set_help_data(algo[i], _(kOperators[i].tip), nullptr);
  gtk_box_pack_start(GTK_BOX(hbox), frame, TRUE, TRUE, 0);
  gtk_widget_show(frame);

  GtkWidget* spacer = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(main_vbox), spacer, TRUE, TRUE, 0);
  gtk_widget_show(spacer);

  frame = gtk_frame_new(_(gimp::kTextParameters));
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_box_pack_start(GTK_BOX(main_vbox), frame, TRUE, TRUE, 0);

  GtkWidget* table = gtk_table_new(9, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 4);
  gtk_table_set_row_spacings(GTK_TABLE(table), 2);
  gtk_container_set_border_width(GTK_CONTAINER(table), 4);
  gtk_container_add(GTK_CONTAINER(frame), table);

  GtkWidget* thinning = bound_check_button(
      _(label(fw::kParamThinning)), &lvals.thinning,
      _(tip(fw::kParamThinning)));
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 0, nullptr, 1.0, 0.5,
                            thinning, 1, TRUE);

  GtkObject* threshold = bound_scale_entry(table, 1, fw::kParamThreshold,
                                           &lvals.threshold, gimp::kLevelPage);
  controls.threshold = scale_widgets(threshold);
  controls.threshold_spin = GTK_WIDGET(GIMP_SCALE_ENTRY_SPINBUTTON(threshold));
  // The automatic threshold's choice, where the spin button's value was.
  controls.chosen = gtk_label_new(nullptr);
  gtk_misc_set_alignment(GTK_MISC(controls.chosen), 0.0, 0.5);
  gimp_help_set_help_data(controls.chosen, _(gimp::kTextChosenThresholdTip), nullptr);
  gtk_table_attach(GTK_TABLE(table), controls.chosen, 2, 3, 1, 2, GTK_FILL,
                   GTK_FILL, 0, 0);
  bound_scale_entry(table, 2, fw::kParamAmount, &lvals.amount, gimp::kLevelPage);
  GtkObject* steps = bound_scale_entry(
      table, 3, fw::kParamSteps, &lvals.steps, 1,
      gimp::max_steps(gimp_drawable_width(drw->drawable_id),
                      gimp_drawable_height(drw->drawable_id)));

  GtkWidget* row4 = gtk_hbox_new(FALSE, 4);
  GtkWidget* desaturate = bound_check_button(
      _(label(fw::kParamDesaturate)), &lvals.desaturate,
      _(tip(fw::kParamDesaturate)));
  gtk_box_pack_start(GTK_BOX(row4), desaturate, TRUE, TRUE, 0);
  controls.desaturate = {desaturate};
  GtkWidget* invert = bound_check_button(
      _(label(fw::kParamInvert)), &lvals.invert,
      _(tip(fw::kParamInvert)));
  gtk_box_pack_start(GTK_BOX(row4), invert, TRUE, TRUE, 0);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 4, nullptr, 1.0, 0.5, row4, 2,
                            FALSE);

  // Not offered yet: kept only so the stored flag passes through and the
  // thinning switch governs it along with the others. Owned here because it
  // never joins the widget tree.
  GtkWidget* isolation = bound_check_button(
      _(label(fw::kParamIsolation)), &lvals.isolation, nullptr);
  g_object_ref_sink(isolation);

  GtkWidget* label_c = gtk_label_new(_(gimp::kTextTargetColor));
  gtk_misc_set_alignment(GTK_MISC(label_c), 1.0, 0.5);
  gtk_label_set_justify(GTK_LABEL(label_c), GTK_JUSTIFY_RIGHT);
  gtk_table_attach(GTK_TABLE(table), label_c, 0, 1, 7, 8, GTK_FILL, GTK_FILL,
                   0, 0);

  GtkWidget* row7 = gtk_hbox_new(FALSE, 4);
  GtkWidget* white = gtk_radio_button_new_with_mnemonic(
      nullptr, _(gimp::white_target().label));
  gtk_box_pack_start(GTK_BOX(row7), white, TRUE, TRUE, 0);
  fenwire_connect(white, "toggled", G_CALLBACK(color_toggle_update),
                  &color_white);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(white), color_white);
  gimp_help_set_help_data(white, _(gimp::white_target().tip), nullptr);
  GtkWidget* black = gtk_radio_button_new_with_mnemonic_from_widget(
      GTK_RADIO_BUTTON(white), _(gimp::black_target().label));
  gtk_box_pack_start(GTK_BOX(row7), black, TRUE, TRUE, 0);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(black), !color_white);
  gimp_help_set_help_data(black, _(gimp::black_target().tip), nullptr);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 7, nullptr, 1.0, 0.5, row7, 2,
                            FALSE);
  // The line colour, under the target that decides it otherwise.
  controls.lines = bound_choice(table, 8, _(fw::kLineColorLabel), &kLinesBinding,
                                gimp::late_value(edited, 0));

  gtk_widget_show_all(frame);

  // The clean-up and photo stages, in groups of their own.
  GtkWidget* stages = gtk_hbox_new(FALSE, 4);
  gtk_box_pack_start(GTK_BOX(main_vbox), stages, TRUE, TRUE, 0);
  cleanup_group(stages);
  photo_group(stages);
  gtk_widget_show_all(stages);

  GObject* t = G_OBJECT(thinning);
  g_object_set_data(t, "steps1", GIMP_SCALE_ENTRY_LABEL(steps));
  g_object_set_data(t, "steps2", GIMP_SCALE_ENTRY_SCALE(steps));
  g_object_set_data(t, "steps3", GIMP_SCALE_ENTRY_SPINBUTTON(steps));
  g_object_set_data(t, "label_c", label_c);
  g_object_set_data(t, "toggle0", isolation);
  g_object_set_data(t, "toggle1", white);
  g_object_set_data(t, "toggle2", black);
  fenwire_connect(thinning, "toggled", G_CALLBACK(thinning_toggled), nullptr);
  thinning_toggled(thinning, nullptr);
  update_sensitivity();

  // Return means OK: start on the chosen algorithm, which leaves Return to
  // the dialog, rather than on the preview button, which would take it.
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
  if (lvals.mode >= 0 && lvals.mode < fw::kOperatorCount)
    gtk_widget_grab_focus(algo[lvals.mode]);

  gtk_widget_show(dlg);
  const gint response = gimp_dialog_run(GIMP_DIALOG(dlg));
  gtk_widget_destroy(dlg);
  g_object_unref(isolation);

  lvals.color = gimp::color_from_white(color_white);
  preview_exit();
  controls = Controls{};
  vals = nullptr;
  settings = nullptr;
  return response == GTK_RESPONSE_OK;
}

bool fenwire_display_available() {
  const gchar* name = gimp_display_name();
  if (name != nullptr && *name != '\0') g_setenv("DISPLAY", name, TRUE);
  g_set_prgname(fw::gimp::kProcedure);
  return gtk_init_check(nullptr, nullptr);
}
