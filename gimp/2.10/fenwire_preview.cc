/*
 * Draws the dialog's live preview, either as a 1:1 window that the scrollbars move over the
 * selection or as the whole selection reduced to fit. Signals from the picture button, scrollbars
 * and switches lead to preview_refresh, which picks refresh_window or refresh_fitted by
 * fit_preview. The state is file-scope, so one preview exists at a time: fenwire_preview_new sets
 * the target, sizes and widgets, preview_init then allocates the buffers, and preview_exit frees
 * them. The 1:1 window is read from the drawable at each refresh, while the whole selection is
 * read once, when first needed, and kept.
 */
#include "fenwire_preview.h"

#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_model.h"
#include "dialog_texts.h"
#include "fenwire/engine.h"
#include "fit_view.h"
#include "preview_logic.h"
#include "procedure.h"
#include "ui210.h"

namespace gimp = fw::gimp;

namespace {

// The widget and the working buffers of the 1:1 window. The sizes must be set before preview_init,
// which allocates even, odd and dest from them with g_malloc; preview_exit frees those three.
struct PreviewData {
  GtkWidget* widget;  // the GtkPreview
  guchar* dest;       // window block, width x height x bpp, filtered in place
  guchar* even;       // RGB row for rows with bit 3 clear
  guchar* odd;        // RGB row for rows with bit 3 set
  gint bpp;
  gint width;
  gint height;
  gint x1, y1;  // window origin in drawable coordinates
  gint x2, y2;  // exclusive
  gint d_is_gray;
  gint d_is_rgb;
  gint bytes;
  gint has_alpha;
};

PreviewData preview_d;
GtkObject* hscroll_data;
GtkObject* vscroll_data;
GtkWidget* hscroll;
GtkWidget* vscroll;
// Automatic refresh on every setting change; on in every new process.
gint auto_preview = 1;
// The whole selection fitted instead of 1:1; off in every new process.
gint fit_preview = 0;

// What the preview shows: set up once per dialog.
struct PreviewTarget {
  // Both pointers are borrowed from the caller and must stay valid for as long as a refresh can
  // run. The settings are read through the pointer each time, so edits show without being passed
  // on.
  GimpDrawable* drawable = nullptr;
  SelectionBox sel = {0, 0, 0, 0};
  const fw::Settings* settings = nullptr;
  PreviewThresholds thresholds = nullptr;
};
PreviewTarget target;

// The whole selection as read, for the fitted view and the thresholds the
// selection gives; read once, when first needed.
struct Whole {
  // Set before the read is attempted, so a failed read is not repeated at every refresh.
  bool tried = false;
  gimp::Block block;
  std::vector<uint8_t> scratch;        // the filtered copy
  std::vector<uint8_t> fitted;         // the reduced view
  // Worked out in preview_init, after fenwire_preview_new has reset this struct; a reset later
  // than that would lose it.
  gimp::FitSize fit;
  // The whole selection's automatic thresholds, for the settings they were
  // found with.
  bool thresholds_known = false;
  fw::Settings thresholds_for;
  gimp::Thresholds thresholds;
};
Whole whole;

// Reads the selection on the first call and returns the kept block afterwards. Returns null when
// the read failed, and callers must then do without the whole selection.
const gimp::Block* whole_selection() {
  if (!whole.tried) {
    whole.tried = true;
    host210::RegionReader io;
    const SelectionBox& sel = target.sel;
    io.x = sel.x;
    io.y = sel.y;
    io.width = sel.width;
    gimp_pixel_rgn_init(&io.src, target.drawable, sel.x, sel.y, sel.width,
                        sel.height, FALSE, FALSE);
    gimp::BlockJob job;
    job.width = static_cast<size_t>(sel.width);
    job.height = static_cast<size_t>(sel.height);
    // The bytes per pixel double as the layout value, here and in refresh_window.
    job.layout = static_cast<fw::Layout>(preview_d.bpp);
    job.max_band_bytes = INT_MAX;
    std::string message;
    if (!gimp::read_block(job, io, *target.settings, "%ld %ld", whole.block,
                          message))
      whole.block.data.reset();
  }
  return whole.block.data ? &whole.block : nullptr;
}

// The callback is optional, so a null one is skipped.
void report(const gimp::Thresholds& t) {
  if (target.thresholds) target.thresholds(t);
}

// The thresholds OK would use: the whole selection's.
const gimp::Thresholds& selection_thresholds(const fw::Settings& s) {
  // Static because the function returns a reference, which must outlive the call.
  static const gimp::Thresholds none;
  // The cached thresholds stay in place here, so switching automatic thresholds off and on again
  // with the same inputs does not compute them anew.
  if (!s.auto_threshold) return none;
  if (!whole.thresholds_known ||
      !gimp::same_threshold_inputs(whole.thresholds_for, s)) {
    const gimp::Block* b = whole_selection();
    // thresholds_known stays false on this path, so a failed read is never taken for a cached
    // result.
    if (b == nullptr) return none;
    whole.thresholds = gimp::automatic_thresholds(b->view, s);
    whole.thresholds_for = s;
    whole.thresholds_known = true;
  }
  return whole.thresholds;
}

void preview_do_row(gint row, gint x, gint width, guchar* even, guchar* odd,
                    const guchar* src, gint bpp) {
  // Both variants of the row are rendered, then preview_row_for picks one by bit 3 of the row
  // number: rows 0 to 7 take even, rows 8 to 15 take odd, and so on.
  preview_render_row(src, width, bpp, even, odd);
  gtk_preview_draw_row(GTK_PREVIEW(preview_d.widget),
                       const_cast<guchar*>(preview_row_for(row, even, odd)), x,
                       row, width);
}

// The window at 1:1, read from the drawable each time.
void refresh_window(bool filtered) {
  PreviewData& p = preview_d;
  GimpPixelRgn src;
  gimp_pixel_rgn_init(&src, target.drawable, p.x1, p.y1, p.width, p.height,
                      FALSE, FALSE);
  // The filter works in place in dest, so fresh pixels are needed each time; otherwise a second
  // refresh would filter the already filtered picture.
  gimp_pixel_rgn_get_rect(&src, p.dest, p.x1, p.y1, p.width, p.height);
  if (filtered) {
    const fw::Settings& s = *target.settings;
    // Thresholds come from the whole selection, not from the visible window, so scrolling does not
    // change them and the window matches what OK gives.
    const gimp::Thresholds& t = selection_thresholds(s);
    fw::RunOptions opt;
    opt.preview = true;
    const size_t w = static_cast<size_t>(p.width);
    // Out of memory part way: the pixels as they are rather than a
    // half-done filter.
    if (!gimp::filter_window({p.dest, w, static_cast<size_t>(p.height),
                              w * static_cast<size_t>(p.bpp),
                              static_cast<fw::Layout>(p.bpp)},
                             s, t, opt))
      gimp_pixel_rgn_get_rect(&src, p.dest, p.x1, p.y1, p.width, p.height);
    else
      report(t);
  }
  for (gint y = 0; y < p.height; ++y)
    preview_do_row(y, 0, p.width, p.even, p.odd,
                   p.dest + static_cast<gsize>(y) * p.width * p.bpp, p.bpp);
}

// The whole selection fitted, centred in the preview on the dialog's
// background.
void refresh_fitted(bool filtered) {
  // Filters at full size and then reduces, using whole.scratch so that whole.block keeps the
  // original pixels for the next refresh.
  PreviewData& p = preview_d;
  const gimp::Block* b = whole_selection();
  // Without the whole block the 1:1 window is drawn instead, although the zoom switch stays on.
  if (b == nullptr) return refresh_window(filtered);
  const gimp::FitSize f = whole.fit;
  const size_t row = f.width * static_cast<size_t>(p.bpp);
  whole.fitted.resize(row * f.height);
  const fw::ImageView dst{whole.fitted.data(), f.width, f.height, row, b->view.layout};
  bool done = false;
  if (filtered) {
    fw::RunOptions opt;
    opt.preview = true;
    const fw::RunResult r =
        gimp::fitted_view(b->view, *target.settings, whole.scratch, dst, opt);
    done = r.ok;
    if (done) {
      gimp::Thresholds t;
      // Clamped to 0 to 3 so that the loop below copies at most three values; a count of -1
      // becomes 0.
      t.count = std::min(std::max(r.threshold_count, 0), 3);
      for (int i = 0; i < t.count; ++i) t.values[i] = r.thresholds[i];
      report(t);
    }
  }
  // Reached for an unfiltered refresh and also when the filter run failed, so the picture then
  // shows the original pixels reduced.
  if (!done) gimp::reduce_view(b->view, dst, gimp::Reduction{});

  // Background rows and columns around the fitted view.
  const GdkColor bg = gtk_widget_get_style(p.widget)->bg[GTK_STATE_NORMAL];
  std::vector<guchar> fill(static_cast<size_t>(p.width) * 3);
  for (gint x = 0; x < p.width; ++x) {
    // GdkColor channels have 16 bits and the row takes 8, so the high byte is kept: 0xD6D6 becomes
    // 0xD6.
    fill[x * 3] = bg.red >> 8;
    fill[x * 3 + 1] = bg.green >> 8;
    fill[x * 3 + 2] = bg.blue >> 8;
  }
  const gint fw_ = static_cast<gint>(f.width), fh = static_cast<gint>(f.height);
  // Integer division puts an odd spare pixel on the right or at the bottom: a width of 200 with a
  // fitted width of 151 gives x0 = 24 and leaves 25 columns on the right.
  const gint x0 = (p.width - fw_) / 2, y0 = (p.height - fh) / 2;
  for (gint y = 0; y < p.height; ++y)
    gtk_preview_draw_row(GTK_PREVIEW(p.widget), fill.data(), 0, y, p.width);
  for (gint y = 0; y < fh; ++y) {
    // even and odd were allocated for p.width pixels, which suffices because the fitted view is
    // never wider than the window. The variant is picked by the row within the fitted view, not by
    // the widget row.
    preview_render_row(whole.fitted.data() + y * row, fw_, p.bpp, p.even, p.odd);
    gtk_preview_draw_row(GTK_PREVIEW(p.widget),
                         const_cast<guchar*>(preview_row_for(y, p.even, p.odd)), x0,
                         y0 + y, fw_);
  }
}

void preview_refresh(bool filtered) {
  PreviewData& p = preview_d;
  // dest is null before the first preview_init and after preview_exit, so a late signal draws
  // nothing.
  if (p.width <= 0 || p.height <= 0 || !p.dest) return;
  if (fit_preview)
    refresh_fitted(filtered);
  else
    refresh_window(filtered);
  // gtk_preview_draw_row only fills the widget's own buffer; the queued redraw brings it to the
  // screen.
  gtk_widget_queue_draw(p.widget);
}

// Runs when the picture button is released. Automatic preview is switched on just for this call
// and then restored, so the click refreshes with the filter even when the switch is off.
void filter_preview_force(GtkWidget* widget, gpointer data) {
  const gint saved = auto_preview;
  auto_preview = 1;
  filter_preview(widget, data);
  auto_preview = saved;
}

// Runs while the picture button is held down and shows the unfiltered pixels for comparison; the
// release brings the filter back.
void filter_preview_through(GtkWidget*, gpointer) { preview_refresh(false); }

void preview_scroll_callback(GtkAdjustment*, gpointer) {
  PreviewData& p = preview_d;
  const SelectionBox& sel = target.sel;
  p.x1 = preview_scroll_origin(sel.x, sel.width, p.width,
                               GTK_ADJUSTMENT(hscroll_data)->value);
  p.y1 = preview_scroll_origin(sel.y, sel.height, p.height,
                               GTK_ADJUSTMENT(vscroll_data)->value);
  // The ends are exclusive: x1 = 30 with 128 visible columns gives x2 = 158, one past the last
  // column.
  p.x2 = p.x1 + MIN(sel.width, p.width);
  p.y2 = p.y1 + MIN(sel.height, p.height);
  // The fitted view does not move.
  if (!fit_preview) filter_preview(nullptr, nullptr);
}

// The zoom switch: the scrollbars only move the 1:1 window. Not a setting:
// the new view is drawn filtered whether or not automatic preview is on.
void fit_toggled(GtkWidget* widget, gpointer) {
  fit_preview = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? 1 : 0;
  gtk_widget_set_sensitive(hscroll, !fit_preview);
  gtk_widget_set_sensitive(vscroll, !fit_preview);
  preview_refresh(true);
}

// Makes the adjustment for one axis. It starts at 0, which matches the window origin that
// preview_init places at the selection's top left corner.
GtkObject* scroll_adjustment(int sel_size, int window) {
  const ScrollRange r = preview_scroll_range(sel_size, window);
  GtkObject* adj = gtk_adjustment_new(0.0, r.lower, r.upper, r.step_increment,
                                      r.page_increment, r.page_size);
  fenwire_connect(adj, "value_changed", G_CALLBACK(preview_scroll_callback),
                  nullptr);
  return adj;
}

// Needs target and the width and height of preview_d to be set already, since the buffer sizes and
// the window come from them. It must run before the first refresh.
void preview_init() {
  PreviewData& p = preview_d;
  p.bpp = gimp_drawable_bpp(target.drawable->drawable_id);
  p.even = static_cast<guchar*>(g_malloc(static_cast<gsize>(p.width) * 3));
  p.odd = static_cast<guchar*>(g_malloc(static_cast<gsize>(p.width) * 3));
  p.dest = static_cast<guchar*>(
      g_malloc(static_cast<gsize>(p.width) * p.height * p.bpp));
  p.x1 = target.sel.x;
  p.y1 = target.sel.y;
  p.x2 = p.x1 + p.width;
  p.y2 = p.y1 + p.height;
  const PreviewFormat f = preview_format(p.bpp);
  p.d_is_rgb = f.d_is_rgb;
  p.d_is_gray = f.d_is_gray;
  p.has_alpha = f.has_alpha;
  p.bytes = f.bytes;
  // Never larger than the 1:1 window, so it fits the same widget.
  whole.fit = gimp::fit_size(static_cast<size_t>(target.sel.width),
                             static_cast<size_t>(target.sel.height),
                             PREVIEW_SIZE, PREVIEW_SIZE);
}

}  // namespace

void fenwire_preview_new(GtkWidget* frame, GimpDrawable* drawable,
                         const SelectionBox& sel, const fw::Settings* settings,
                         PreviewThresholds thresholds) {
  target = {drawable, sel, settings, thresholds};
  // Drops the pixels and thresholds of an earlier dialog, which may have belonged to another
  // drawable or selection.
  whole = Whole{};
  const gint sel_width = sel.width, sel_height = sel.height;

  GtkWidget* vbox = gtk_vbox_new(FALSE, 2);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 4);
  gtk_container_add(GTK_CONTAINER(frame), vbox);
  gtk_widget_show(vbox);

  GtkWidget* abox = gtk_alignment_new(0.5, 0.5, 0.0, 0.0);
  gtk_container_set_border_width(GTK_CONTAINER(abox), 0);
  gtk_box_pack_start(GTK_BOX(vbox), abox, FALSE, FALSE, 0);
  gtk_widget_show(abox);

  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  gtk_container_add(GTK_CONTAINER(abox), table);
  gtk_widget_show(table);

  GtkWidget* button = gtk_button_new();
  gtk_table_attach(GTK_TABLE(table), button, 0, 1, 0, 1,
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
  fenwire_connect(button, "released", G_CALLBACK(filter_preview_force),
                  nullptr);
  fenwire_connect(button, "pressed", G_CALLBACK(filter_preview_through),
                  nullptr);
  gimp_help_set_help_data(button, _(gimp::kTextRefreshTip), nullptr);
  gtk_widget_show(button);

  preview_d.width = preview_extent(sel_width);
  preview_d.height = preview_extent(sel_height);
  preview_d.widget = gtk_preview_new(GTK_PREVIEW_COLOR);
  gtk_preview_size(GTK_PREVIEW(preview_d.widget), preview_d.width,
                   preview_d.height);
  gtk_container_add(GTK_CONTAINER(button), preview_d.widget);
  gtk_widget_show(preview_d.widget);

  hscroll_data = scroll_adjustment(sel_width, preview_d.width);
  hscroll = gtk_hscrollbar_new(GTK_ADJUSTMENT(hscroll_data));
  gtk_range_set_update_policy(GTK_RANGE(hscroll), GTK_UPDATE_CONTINUOUS);
  gtk_table_attach(GTK_TABLE(table), hscroll, 0, 1, 1, 2,
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), GtkAttachOptions(0),
                   0, 0);
  gtk_widget_show(hscroll);

  vscroll_data = scroll_adjustment(sel_height, preview_d.height);
  vscroll = gtk_vscrollbar_new(GTK_ADJUSTMENT(vscroll_data));
  gtk_range_set_update_policy(GTK_RANGE(vscroll), GTK_UPDATE_CONTINUOUS);
  gtk_table_attach(GTK_TABLE(table), vscroll, 1, 2, 0, 1, GtkAttachOptions(0),
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_widget_show(vscroll);

  preview_init();
  // fit_preview may still be on from an earlier dialog in the same process, so the scrollbars
  // start in the matching state.
  gtk_widget_set_sensitive(hscroll, !fit_preview);
  gtk_widget_set_sensitive(vscroll, !fit_preview);
  // With automatic preview off nothing is drawn here; the picture then waits for the button or one
  // of the switches.
  if (auto_preview) preview_refresh(true);

  // The zoom, beside the preview it switches.
  GtkWidget* fit = gtk_check_button_new_with_mnemonic(_(gimp::kTextFitPreview));
  gtk_box_pack_start(GTK_BOX(vbox), fit, FALSE, FALSE, 0);
  // Set before the handler is connected, so restoring the switch does not start another refresh.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(fit), fit_preview);
  fenwire_connect(fit, "toggled", G_CALLBACK(fit_toggled), nullptr);
  gimp_help_set_help_data(fit, _(gimp::kTextFitPreviewTip), nullptr);
  gtk_widget_show(fit);

  GtkWidget* toggle =
      gtk_check_button_new_with_mnemonic(_(gimp::kTextAutoPreview));
  gtk_box_pack_start(GTK_BOX(vbox), toggle, FALSE, FALSE, 0);
  // Must be connected before filter_preview: handlers run in the order of connection, and this one
  // stores the new state in auto_preview that filter_preview then tests.
  fenwire_connect(toggle, "toggled", G_CALLBACK(gimp_toggle_button_update),
                  &auto_preview);
  fenwire_connect(toggle, "toggled", G_CALLBACK(filter_preview), nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), auto_preview);
  gimp_help_set_help_data(
      toggle,
      _(gimp::kTextAutoPreviewTip),
      nullptr);
  gtk_widget_show(toggle);
}

void preview_exit() {
  g_free(preview_d.even);
  g_free(preview_d.odd);
  g_free(preview_d.dest);
  // Nulling the pointers makes preview_refresh return early and a second preview_exit harmless, as
  // g_free ignores null.
  preview_d.even = preview_d.odd = preview_d.dest = nullptr;
  whole = Whole{};
}

void filter_preview(GtkWidget*, gpointer) {
  if (auto_preview) preview_refresh(true);
}
