#include "fenwire_preview.h"

#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

#include "dialog_texts.h"
#include "fenwire/engine.h"
#include "preview_logic.h"
#include "ui210.h"

namespace {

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
// Automatic refresh on every setting change; on in every new process.
gint auto_preview = 1;

// What the preview shows: set up once per dialog.
struct PreviewTarget {
  GimpDrawable* drawable = nullptr;
  SelectionBox sel = {0, 0, 0, 0};
  const LineVals* vals = nullptr;
};
PreviewTarget target;

void preview_do_row(gint row, gint width, guchar* even, guchar* odd,
                    const guchar* src) {
  preview_render_row(src, width, preview_d.bpp, even, odd);
  gtk_preview_draw_row(GTK_PREVIEW(preview_d.widget),
                       const_cast<guchar*>(preview_row_for(row, even, odd)), 0,
                       row, width);
}

void preview_refresh(bool filtered) {
  PreviewData& p = preview_d;
  if (p.width <= 0 || p.height <= 0 || !p.dest) return;
  GimpPixelRgn src;
  gimp_pixel_rgn_init(&src, target.drawable, p.x1, p.y1, p.width, p.height,
                      FALSE, FALSE);
  gimp_pixel_rgn_get_rect(&src, p.dest, p.x1, p.y1, p.width, p.height);
  if (filtered) {
    fw::Settings s;
    s.vals = *target.vals;
    fw::RunOptions opt;
    opt.preview = true;
    const size_t w = static_cast<size_t>(p.width);
    // Out of memory part way: the pixels as they are rather than a
    // half-done filter.
    if (!fw::process({p.dest, w, static_cast<size_t>(p.height),
                      w * static_cast<size_t>(p.bpp), static_cast<fw::Layout>(p.bpp)},
                     s, opt)
             .ok)
      gimp_pixel_rgn_get_rect(&src, p.dest, p.x1, p.y1, p.width, p.height);
  }
  for (gint y = 0; y < p.height; ++y)
    preview_do_row(y, p.width, p.even, p.odd,
                   p.dest + static_cast<gsize>(y) * p.width * p.bpp);
  gtk_widget_queue_draw(p.widget);
}

void filter_preview_force(GtkWidget* widget, gpointer data) {
  const gint saved = auto_preview;
  auto_preview = 1;
  filter_preview(widget, data);
  auto_preview = saved;
}

void filter_preview_through(GtkWidget*, gpointer) { preview_refresh(false); }

void preview_scroll_callback(GtkAdjustment*, gpointer) {
  PreviewData& p = preview_d;
  const SelectionBox& sel = target.sel;
  p.x1 = preview_scroll_origin(sel.x, sel.width, p.width,
                               GTK_ADJUSTMENT(hscroll_data)->value);
  p.y1 = preview_scroll_origin(sel.y, sel.height, p.height,
                               GTK_ADJUSTMENT(vscroll_data)->value);
  p.x2 = p.x1 + MIN(sel.width, p.width);
  p.y2 = p.y1 + MIN(sel.height, p.height);
  filter_preview(nullptr, nullptr);
}

GtkObject* scroll_adjustment(int sel_size, int window) {
  const ScrollRange r = preview_scroll_range(sel_size, window);
  GtkObject* adj = gtk_adjustment_new(0.0, r.lower, r.upper, r.step_increment,
                                      r.page_increment, r.page_size);
  fenwire_connect(adj, "value_changed", G_CALLBACK(preview_scroll_callback),
                  nullptr);
  return adj;
}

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
}

}  // namespace

void fenwire_preview_new(GtkWidget* frame, GimpDrawable* drawable,
                         const SelectionBox& sel, const LineVals* vals) {
  target = {drawable, sel, vals};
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
  gimp_help_set_help_data(button, _(fw::gimp::kTextRefreshTip), nullptr);
  gtk_widget_show(button);

  preview_d.width = preview_extent(sel_width);
  preview_d.height = preview_extent(sel_height);
  preview_d.widget = gtk_preview_new(GTK_PREVIEW_COLOR);
  gtk_preview_size(GTK_PREVIEW(preview_d.widget), preview_d.width,
                   preview_d.height);
  gtk_container_add(GTK_CONTAINER(button), preview_d.widget);
  gtk_widget_show(preview_d.widget);

  hscroll_data = scroll_adjustment(sel_width, preview_d.width);
  GtkWidget* hscroll = gtk_hscrollbar_new(GTK_ADJUSTMENT(hscroll_data));
  gtk_range_set_update_policy(GTK_RANGE(hscroll), GTK_UPDATE_CONTINUOUS);
  gtk_table_attach(GTK_TABLE(table), hscroll, 0, 1, 1, 2,
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), GtkAttachOptions(0),
                   0, 0);
  gtk_widget_show(hscroll);

  vscroll_data = scroll_adjustment(sel_height, preview_d.height);
  GtkWidget* vscroll = gtk_vscrollbar_new(GTK_ADJUSTMENT(vscroll_data));
  gtk_range_set_update_policy(GTK_RANGE(vscroll), GTK_UPDATE_CONTINUOUS);
  gtk_table_attach(GTK_TABLE(table), vscroll, 1, 2, 0, 1, GtkAttachOptions(0),
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_widget_show(vscroll);

  preview_init();
  if (auto_preview) preview_refresh(true);

  GtkWidget* toggle =
      gtk_check_button_new_with_mnemonic(_(fw::gimp::kTextAutoPreview));
  gtk_box_pack_start(GTK_BOX(vbox), toggle, FALSE, FALSE, 0);
  fenwire_connect(toggle, "toggled", G_CALLBACK(gimp_toggle_button_update),
                  &auto_preview);
  fenwire_connect(toggle, "toggled", G_CALLBACK(filter_preview), nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), auto_preview);
  gimp_help_set_help_data(
      toggle,
      _(fw::gimp::kTextAutoPreviewTip),
      nullptr);
  gtk_widget_show(toggle);
}

void preview_exit() {
  g_free(preview_d.even);
  g_free(preview_d.odd);
  g_free(preview_d.dest);
  preview_d.even = preview_d.odd = preview_d.dest = nullptr;
}

void filter_preview(GtkWidget*, gpointer) {
  if (auto_preview) preview_refresh(true);
}
