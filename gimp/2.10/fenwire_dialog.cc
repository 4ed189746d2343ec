#include "fenwire_dialog.h"

#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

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
LineVals* vals = nullptr;
// 1 while the White target is chosen; mirrors the colour for the radio pair.
gint color_white;

// The widgets that only matter while thinning is on, in the order their
// sensitivity is set.
const char* const kThinningKeys[] = {"steps1",  "steps2",  "steps3", "label_c",
                                     "toggle0", "toggle1", "toggle2"};

// A check button that writes its state into `field` and refreshes the
// preview. Connected before the state is set, so a state other than the
// widget's default runs the binding once.
GtkWidget* bound_check_button(const char* label, gint32* field,
                              const char* tip) {
  GtkWidget* toggle = gtk_check_button_new_with_mnemonic(label);
  fenwire_connect(toggle, "toggled", G_CALLBACK(gimp_toggle_button_update),
                  field);
  fenwire_connect(toggle, "toggled", G_CALLBACK(filter_preview), nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), *field);
  if (tip) gimp_help_set_help_data(toggle, tip, nullptr);
  return toggle;
}

GtkObject* bound_scale_entry(GtkWidget* table, int row, const char* label,
                             gint32* field, double upper, double page,
                             const char* tip) {
  GtkObject* adj = gimp_scale_entry_new(
      GTK_TABLE(table), 0, row, label, 150, 0, *field, 0, upper, 1, page, 0,
      TRUE, 0, 0, tip, nullptr);
  fenwire_connect(adj, "value_changed", G_CALLBACK(gimp_int_adjustment_update),
                  field);
  fenwire_connect(adj, "value_changed", G_CALLBACK(filter_preview), nullptr);
  return adj;
}

void thinning_toggled(GtkWidget* widget, gpointer) {
  fw::Settings s;
  s.vals = *vals;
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
    filter_preview(widget, nullptr);
}

}  // namespace

gboolean fenwire_dialog(GimpDrawable* drw, const SelectionBox& sel,
                        LineVals& edited) {
  vals = &edited;
  LineVals& lvals = edited;
  color_white = gimp::color_white_from_color(lvals.color);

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
  fenwire_preview_new(frame, drw, sel, &lvals);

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

  bound_scale_entry(table, 1, _(label(fw::kParamThreshold)), &lvals.threshold,
                    gimp::slider_max(fw::kParamThreshold), gimp::kLevelPage,
                    _(tip(fw::kParamThreshold)));
  bound_scale_entry(table, 2, _(label(fw::kParamAmount)), &lvals.amount,
                    gimp::slider_max(fw::kParamAmount), gimp::kLevelPage,
                    _(tip(fw::kParamAmount)));
  GtkObject* steps = bound_scale_entry(
      table, 3, _(label(fw::kParamSteps)), &lvals.steps,
      gimp::max_steps(gimp_drawable_width(drw->drawable_id),
                      gimp_drawable_height(drw->drawable_id)),
      1, _(tip(fw::kParamSteps)));

  GtkWidget* row4 = gtk_hbox_new(FALSE, 4);
  GtkWidget* desaturate = bound_check_button(
      _(label(fw::kParamDesaturate)), &lvals.desaturate,
      _(tip(fw::kParamDesaturate)));
  gtk_box_pack_start(GTK_BOX(row4), desaturate, TRUE, TRUE, 0);
  {
    fw::Settings s;
    s.vals = lvals;
    if (!gimp::sensitivity(s, gimp_drawable_is_gray(drw->drawable_id))
             .desaturate)
      gtk_widget_set_sensitive(desaturate, FALSE);
  }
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

  gtk_widget_show_all(frame);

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
  vals = nullptr;
  return response == GTK_RESPONSE_OK;
}

bool fenwire_display_available() {
  const gchar* name = gimp_display_name();
  if (name != nullptr && *name != '\0') g_setenv("DISPLAY", name, TRUE);
  g_set_prgname(fw::gimp::kProcedure);
  return gtk_init_check(nullptr, nullptr);
}
