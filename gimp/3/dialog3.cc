// The GTK 3 dialog of the GIMP 3 adapter: the same controls, texts and
// sensitivity rules as the GIMP 2.10 dialog, with GIMP's drawable preview
// running the same engine call on the visible window.
#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

#include <cmath>
#include <vector>

#include "dialog_texts.h"
#include "engine.h"
#include "fenwire3.h"

namespace {

// Everything the callbacks share; lives for one dialog.
struct DialogState {
  LineVals* vals = nullptr;
  GimpDrawable* drawable = nullptr;
  GtkWidget* preview = nullptr;
  gint color_white = 1;
  // Follow the thinning switch.
  std::vector<GtkWidget*> thinning_group;
};

void filter_preview(DialogState* s) {
  if (s->preview) gimp_preview_invalidate(GIMP_PREVIEW(s->preview));
}

// Renders the visible window of the selection, filtered.
void preview_render(GimpPreview* preview, DialogState* s) {
  gint x, y, w, h;
  gimp_preview_get_position(preview, &x, &y);
  gimp_preview_get_size(preview, &w, &h);
  if (w <= 0 || h <= 0) return;

  const Babl* format = fenwire_format(s->drawable);
  const int bpp = babl_format_get_bytes_per_pixel(format);
  const int bytes = bpp - (gimp_drawable_has_alpha(s->drawable) ? 1 : 0);
  std::vector<guchar> block(static_cast<size_t>(w) * h * bpp);
  const GeglRectangle rect = {x, y, w, h};
  GeglBuffer* src = gimp_drawable_get_buffer(s->drawable);
  gegl_buffer_get(src, &rect, 1.0, format, block.data(), GEGL_AUTO_ROWSTRIDE,
                  GEGL_ABYSS_NONE);
  g_object_unref(src);

  apply_filter(block.data(), 0, w, 0, h, bpp, bytes,
               gimp_drawable_is_gray(s->drawable),
               gimp_drawable_is_rgb(s->drawable), true, *s->vals, nullptr);
  gimp_preview_draw_buffer(preview, block.data(), w * bpp);
}

// Check button bound to one 0/1 field.
GtkWidget* bound_check(const char* label, int32_t* field, const char* tip,
                       DialogState* s) {
  GtkWidget* b = gtk_check_button_new_with_mnemonic(label);
  g_object_set_data(G_OBJECT(b), "fenwire-field", field);
  g_signal_connect(b, "toggled", G_CALLBACK(+[](GtkToggleButton* t,
                                                 DialogState* st) {
                     auto* f = static_cast<int32_t*>(
                         g_object_get_data(G_OBJECT(t), "fenwire-field"));
                     *f = gtk_toggle_button_get_active(t) ? 1 : 0;
                     filter_preview(st);
                   }),
                   s);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), *field != 0);
  gimp_help_set_help_data(b, tip, nullptr);
  return b;
}

// Scale entry bound to one integer field.
GtkWidget* bound_scale(const char* label, int32_t* field, double upper,
                       double page, const char* tip, DialogState* s) {
  GtkWidget* e = gimp_scale_entry_new(label, *field, 0, upper, 0);
  gimp_label_spin_set_increments(GIMP_LABEL_SPIN(e), 1, page);
  // The constructor may clamp against a range it has not been given yet.
  gimp_label_spin_set_value(GIMP_LABEL_SPIN(e), *field);
  gtk_widget_set_size_request(gimp_scale_entry_get_range(GIMP_SCALE_ENTRY(e)),
                              150, -1);
  g_object_set_data(G_OBJECT(e), "fenwire-field", field);
  g_signal_connect(e, "value-changed", G_CALLBACK(+[](GimpLabelSpin* l,
                                                       DialogState* st) {
                     auto* f = static_cast<int32_t*>(
                         g_object_get_data(G_OBJECT(l), "fenwire-field"));
                     *f = static_cast<int32_t>(
                         std::lround(gimp_label_spin_get_value(l)));
                     filter_preview(st);
                   }),
                   s);
  gimp_help_set_help_data(e, tip, nullptr);
  return e;
}

void thinning_toggled(GtkToggleButton* t, DialogState* s) {
  const gboolean on = gtk_toggle_button_get_active(t);
  for (GtkWidget* w : s->thinning_group) gtk_widget_set_sensitive(w, on);
}

void color_toggle_update(GtkToggleButton* t, DialogState* s) {
  s->color_white = gtk_toggle_button_get_active(t) ? 1 : 0;
  s->vals->color = s->color_white ? 255 : 0;
  filter_preview(s);
}

void fenwire_radio_button_callback(GtkWidget* w, DialogState* s) {
  if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w))) return;
  s->vals->mode =
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "gimp-item-data"));
  filter_preview(s);
}

// GIMP's preview switch becomes the "Automatic Preview" check button.
void relabel_preview_toggle(GtkWidget* preview) {
  GtkWidget* controls = gimp_preview_get_controls(GIMP_PREVIEW(preview));
  if (!controls) return;
  GtkWidget* toggle = controls;
  if (!GTK_IS_TOGGLE_BUTTON(toggle) && GTK_IS_CONTAINER(controls)) {
    toggle = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(controls));
    for (GList* k = kids; k; k = k->next)
      if (GTK_IS_TOGGLE_BUTTON(k->data)) {
        toggle = GTK_WIDGET(k->data);
        break;
      }
    g_list_free(kids);
  }
  if (!toggle) return;
  gtk_button_set_label(GTK_BUTTON(toggle), _(kTextAutoPreview));
  gtk_button_set_use_underline(GTK_BUTTON(toggle), TRUE);
  gimp_help_set_help_data(
      toggle, _(kTextAutoPreviewTip),
      nullptr);
}

}  // namespace

gboolean fenwire_dialog(GimpDrawable* drawable, LineVals& vals) {
  DialogState s;
  s.vals = &vals;
  s.drawable = drawable;
  s.color_white = vals.color == 255 ? 1 : 0;

  GtkWidget* dialog = gimp_dialog_new(
      _(kTextDialogTitle), PLUG_IN_ROLE, nullptr, GtkDialogFlags(0),
      gimp_standard_help_func, PLUG_IN_PROC, _("_Cancel"), GTK_RESPONSE_CANCEL,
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

  // Preview.
  GtkWidget* pframe = gimp_frame_new(_(kTextPreview));
  gtk_box_pack_start(GTK_BOX(upper), pframe, FALSE, FALSE, 0);
  s.preview = gimp_drawable_preview_new_from_drawable(drawable);
  gtk_container_add(GTK_CONTAINER(pframe), s.preview);
  relabel_preview_toggle(s.preview);
  g_signal_connect(s.preview, "invalidated", G_CALLBACK(preview_render), &s);

  // Edge algorithm.
  GtkWidget* radio[7] = {};
  GtkWidget* algo = gimp_int_radio_group_new(
      TRUE, _(kTextAlgorithm),
      G_CALLBACK(fenwire_radio_button_callback), &s, nullptr, vals.mode,
      _(kTextModes[0]), BW_COLOR, &radio[0],
      _(kTextModes[1]), PREWITT, &radio[1],
      _(kTextModes[2]), GRADIENT, &radio[2],
      _(kTextModes[3]), ROBERTS, &radio[3],
      _(kTextModes[4]), DIFFERENTIAL, &radio[4],
      _(kTextModes[5]), LAPLACE, &radio[5],
      _(kTextModes[6]), SOBEL, &radio[6], nullptr);
  for (int i = 0; i < 7; ++i) gimp_help_set_help_data(radio[i], _(kTextModeTips[i]), nullptr);
  gtk_box_pack_start(GTK_BOX(upper), algo, TRUE, TRUE, 0);

  gtk_box_pack_start(GTK_BOX(main_vbox), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                     TRUE, TRUE, 0);

  // Parameters.
  GtkWidget* frame = gtk_frame_new(_(kTextParameters));
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_box_pack_start(GTK_BOX(main_vbox), frame, TRUE, TRUE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 4);
  gtk_container_add(GTK_CONTAINER(frame), grid);

  GtkWidget* thinning = bound_check(
      _(kTextThinning), &vals.thinning,
      _(kTextThinningTip), &s);
  gtk_grid_attach(GTK_GRID(grid), thinning, 0, 0, 3, 1);

  GtkWidget* threshold = bound_scale(_(kTextThreshold), &vals.threshold, 255, 10,
                                     _(kTextThresholdTip), &s);
  gtk_grid_attach(GTK_GRID(grid), threshold, 0, 1, 3, 1);
  GtkWidget* amount = bound_scale(_(kTextAmount), &vals.amount, 255, 10,
                                  _(kTextAmountTip), &s);
  gtk_grid_attach(GTK_GRID(grid), amount, 0, 2, 3, 1);
  // Bounded by the whole drawable, not the selection.
  const int max_steps = static_cast<int>(
      MIN(gimp_drawable_get_width(drawable), gimp_drawable_get_height(drawable)) * 1.2);
  GtkWidget* steps = bound_scale(_(kTextSteps), &vals.steps, max_steps, 1,
                                 _(kTextStepsTip), &s);
  gtk_grid_attach(GTK_GRID(grid), steps, 0, 3, 3, 1);

  GtkWidget* row4 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_grid_attach(GTK_GRID(grid), row4, 1, 4, 2, 1);
  GtkWidget* desat = bound_check(
      _(kTextDesaturate), &vals.desaturate,
      _(kTextDesaturateTip), &s);
  gtk_box_pack_start(GTK_BOX(row4), desat, TRUE, TRUE, 0);
  if (gimp_drawable_is_gray(drawable)) gtk_widget_set_sensitive(desat, FALSE);
  GtkWidget* invert = bound_check(
      _(kTextInvert), &vals.invert,
      _(kTextInvertTip), &s);
  gtk_box_pack_start(GTK_BOX(row4), invert, TRUE, TRUE, 0);

  // Reserved flag: not editable here, its stored value passes through.

  GtkWidget* label_c = gtk_label_new(_(kTextTargetColor));
  gtk_label_set_xalign(GTK_LABEL(label_c), 1.0);
  gtk_label_set_justify(GTK_LABEL(label_c), GTK_JUSTIFY_RIGHT);
  gtk_grid_attach(GTK_GRID(grid), label_c, 0, 7, 1, 1);
  GtkWidget* row7 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_grid_attach(GTK_GRID(grid), row7, 1, 7, 2, 1);
  GtkWidget* white = gtk_radio_button_new_with_mnemonic(nullptr, _(kTextWhite));
  GtkWidget* black = gtk_radio_button_new_with_mnemonic_from_widget(
      GTK_RADIO_BUTTON(white), _(kTextBlack));
  gtk_box_pack_start(GTK_BOX(row7), white, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row7), black, TRUE, TRUE, 0);
  g_signal_connect(white, "toggled", G_CALLBACK(color_toggle_update), &s);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.color_white ? white : black), TRUE);
  gimp_help_set_help_data(white, _(kTextWhiteTip), nullptr);
  gimp_help_set_help_data(black, _(kTextBlackTip), nullptr);

  s.thinning_group = {steps, label_c, white, black};
  g_signal_connect(thinning, "toggled", G_CALLBACK(thinning_toggled), &s);
  thinning_toggled(GTK_TOGGLE_BUTTON(thinning), &s);

  gtk_widget_show_all(dialog);
  const gboolean ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
  s.preview = nullptr;
  gtk_widget_destroy(dialog);

  vals.color = s.color_white ? 255 : 0;
  return ok;
}
