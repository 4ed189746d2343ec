// "Fenwire to Path..." for GIMP 2.10: the filter's twelve arguments,
// despeckle, prune and simplify (and, in plug-in-fenwire-path2, curves and
// join); the selection's lines become one path.
#include "path.h"

#include <libgimp/gimpui.h>
#include <libintl.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_model.h"
#include "fenwire_dialog.h"
#include "fit_view.h"
#include "host210.h"
#include "path_preview.h"
#include "preview_logic.h"
#include "procedure.h"
#include "record.h"
#include "trace_job.h"
#include "ui210.h"

namespace gimp = fw::gimp;

namespace {

using host210::text;

// Traces the selection of a GIMP drawable into strokes and adds them to the image as one path,
// with a GTK 2 dialog that previews the lines. fenwire_path_query registers two procedures over
// one argument table, and fenwire_path_run turns a call's parameters into settings and hands them
// with a Path210 host to gimp::run_path, which works through the host's methods. The host keeps
// state between those calls: selection_meets fills the rectangle that dialog and trace use, and
// restore takes the snapshot that store needs. In the dialog, signal handlers find the running
// PathDialog through open_dialog, trace the pixels read once at opening, and redraw.
constexpr int kPathArgCount = gimp::kArgCount + 3;
// With the filter's twelve arguments this makes 15 for the first procedure and 17 for the second,
// so curves sits at index 15 and join at 16.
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
  // The size has to be checked before the fetch, because gimp_procedural_db_get_data copies the
  // whole stored record into the buffer whatever its length; a longer one would run past rec. When
  // nothing is stored the size is 0 and p keeps its values.
  if (gimp_procedural_db_get_data_size(gimp::kPathProcedure) !=
      static_cast<gint>(PATH_EXTRAS_SIZE))
    return;
  guint8 rec[PATH_EXTRAS_SIZE];
  if (gimp_procedural_db_get_data(gimp::kPathProcedure, rec))
    path_extras_unpack(rec, PATH_EXTRAS_SIZE, p);
}

// Writes the same key and the same length that restore_extras insists on, so the two must change
// together. The bytes go to GIMP's core during the call, which is why a local buffer is enough.
void store_extras(const gimp::PathSettings& p) {
  guint8 rec[PATH_EXTRAS_SIZE];
  path_extras_pack(p, rec);
  gimp_procedural_db_set_data(gimp::kPathProcedure, rec, PATH_EXTRAS_SIZE);
}

// --- The dialog --------------------------------------------------------

std::string plain(const char* label) {
  // gimp_strip_uline returns a newly allocated string, so it is copied and then freed here. Combo
  // box items and the window title need this form, as they would show a mnemonic underscore
  // literally.
  gchar* s = gimp_strip_uline(label);
  std::string out = s;
  g_free(s);
  return out;
}

// Passing no row label leaves column 0 empty and puts the button across columns 1 and 2, in line
// with the other controls. The state is set before the caller connects "toggled", so building the
// button starts no trace.
GtkWidget* check(GtkWidget* table, int row, const fw::ParamInfo& p, gint32 value) {
  GtkWidget* t = gtk_check_button_new_with_mnemonic(gettext(p.label));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), value != 0);
  gimp_help_set_help_data(t, gettext(p.tip), nullptr);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, row, nullptr, 1.0, 0.5, t, 2, FALSE);
  return t;
}

gint32 adj_int(GtkObject* a) {
  return static_cast<gint32>(gtk_adjustment_get_value(GTK_ADJUSTMENT(a)) + 0.5);
}

// The open dialog: its controls, and the preview of the traced lines over
// the selection, at 1:1 with scrollbars or the whole selection fitted.
struct PathDialog {
  // Attached by path_dialog for as long as the dialog is open and detached there at the end.
  GimpDrawable* drawable = nullptr;
  SelectionBox sel = {0, 0, 0, 0};
  bool rgb = false;
  GtkWidget *mode = nullptr, *target = nullptr, *invert = nullptr;
  // These are the adjustments behind the scales, not widgets; the scales own them, so they must
  // not be read after the dialog is destroyed.
  GtkObject *threshold = nullptr, *amount = nullptr, *steps = nullptr,
            *despeckle = nullptr, *prune = nullptr, *simplify = nullptr;
  GtkWidget* preview = nullptr;
  GtkObject *hadj = nullptr, *vadj = nullptr;
  GtkWidget *hscroll = nullptr, *vscroll = nullptr;
  bool fit = false;
  gint width = 0, height = 0;  // the preview widget
  gimp::Block whole;           // the selection as read
  // Stays false until read_whole succeeds; until then retrace and draw_preview return at once.
  bool have_whole = false;
  // In pixels of the selection, whatever the zoom, so scrolling or fitting can redraw them without
  // another trace.
  std::vector<fw::Path> paths;
  // Kept here between redraws so that its memory can be used again.
  std::vector<uint8_t> fitted;  // the reduced selection
};
// Points at a local variable of path_dialog, so it must be null whenever that function is not
// running its dialog. Handlers are connected with null data and depend on this pointer instead.
PathDialog* open_dialog = nullptr;

// Serves both the preview and the final OK, so both see the same values. A combo box without an
// active item leaves the setting as the caller had it, and settings without a control here are not
// touched.
void read_controls(const PathDialog& d, fw::Settings& s, double& simplify) {
  gint v = 0;
  if (gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(d.mode), &v)) s.vals.mode = v;
  if (gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(d.target), &v)) s.vals.color = v;
  s.vals.threshold = adj_int(d.threshold);
  s.vals.amount = adj_int(d.amount);
  s.vals.steps = adj_int(d.steps);
  s.despeckle = adj_int(d.despeckle);
  s.prune = adj_int(d.prune);
  simplify = gtk_adjustment_get_value(GTK_ADJUSTMENT(d.simplify));
  s.vals.invert = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d.invert));
}

// The image under the lines, and the lines, into the preview.
void draw_preview(PathDialog& d) {
  if (!d.have_whole || d.width <= 0 || d.height <= 0) return;
  const fw::ImageView& src = d.whole.view;
  const int bpp = fw::channels(src.layout);
  // The whole widget is composed here as packed RGB, three bytes a pixel, before any row goes to
  // GTK.
  std::vector<uint8_t> frame(static_cast<size_t>(d.width) * d.height * 3);
  std::vector<uint8_t> even(static_cast<size_t>(d.width) * 3), odd(even.size());
  const GdkColor bg = gtk_widget_get_style(d.preview)->bg[GTK_STATE_NORMAL];
  // GdkColor channels have 16 bits, and the shift keeps the high byte: 0xD6D6 becomes 0xD6.
  // Filling everything first gives the margins around a fitted picture the dialog's own
  // background.
  for (size_t i = 0; i < frame.size(); i += 3) {
    frame[i] = bg.red >> 8;
    frame[i + 1] = bg.green >> 8;
    frame[i + 2] = bg.blue >> 8;
  }
  const size_t stride = static_cast<size_t>(d.width) * 3;
  if (d.fit) {
    const gimp::FitSize f = gimp::fit_size(src.width, src.height,
                                           static_cast<size_t>(d.width),
                                           static_cast<size_t>(d.height));
    const size_t row = f.width * static_cast<size_t>(bpp);
    d.fitted.resize(row * f.height);
    gimp::reduce_view(src, {d.fitted.data(), f.width, f.height, row, src.layout},
                      gimp::Reduction{});
    const int fw_ = static_cast<int>(f.width), fh = static_cast<int>(f.height);
    // Centres the picture; in a widget 200 wide, a picture 151 wide starts at 24 and leaves 25 on
    // the right. The fitted size must not exceed the widget's, or the row copies below would leave
    // the frame.
    const int x0 = (d.width - fw_) / 2, y0 = (d.height - fh) / 2;
    for (int y = 0; y < fh; ++y) {
      // Each row is rendered in two variants, and preview_row_for picks the one for this y.
      preview_render_row(d.fitted.data() + y * row, fw_, bpp, even.data(), odd.data());
      std::memcpy(frame.data() + (y0 + y) * stride + x0 * 3,
                  preview_row_for(y, even.data(), odd.data()), f.width * 3);
    }
    // The pointer starts at the picture's top left corner while the stride is still the frame's,
    // so the margins stay as they are. Fading has to come before the lines are drawn, or they
    // would fade too.
    gimp::fade_under_lines(frame.data() + y0 * stride + x0 * 3, fw_, fh, stride);
    // The two factors turn selection pixels into preview pixels: for a selection 1000 wide shown
    // 200 wide the factor is 0.2, and a point at x 500 lands at 100.
    gimp::draw_paths(d.paths, 0, 0, double(f.width) / src.width,
                     double(f.height) / src.height, frame.data() + y0 * stride + x0 * 3,
                     fw_, fh, stride, gimp::kPathPreviewColour);
  } else {
    // The scrollbar values become the selection pixel shown at the widget's top left. The row loop
    // reads d.width pixels from ox and d.height rows from oy, so both windows must lie inside the
    // selection.
    const int ox = preview_scroll_origin(0, d.sel.width, d.width,
                                         GTK_ADJUSTMENT(d.hadj)->value);
    const int oy = preview_scroll_origin(0, d.sel.height, d.height,
                                         GTK_ADJUSTMENT(d.vadj)->value);
    for (int y = 0; y < d.height; ++y) {
      preview_render_row(src.data + (oy + y) * src.stride + ox * bpp, d.width, bpp,
                         even.data(), odd.data());
      std::memcpy(frame.data() + y * stride, preview_row_for(y, even.data(), odd.data()),
                  stride);
    }
    gimp::fade_under_lines(frame.data(), d.width, d.height, stride);
    // The same origin goes to the line drawing at scale 1, which keeps the lines on the pixels
    // they were traced from.
    gimp::draw_paths(d.paths, ox, oy, 1, 1, frame.data(), d.width, d.height, stride,
                     gimp::kPathPreviewColour);
  }
  // gtk_preview_draw_row fills the widget's own buffer, so the redraw queued afterwards is what
  // brings the new picture to the screen.
  for (int y = 0; y < d.height; ++y)
    gtk_preview_draw_row(GTK_PREVIEW(d.preview), frame.data() + y * stride, 0, y,
                         d.width);
  gtk_widget_queue_draw(d.preview);
}

// Traces the whole selection again with the controls' values.
void retrace(GtkWidget*, gpointer) {
  // Signals that arrive before the dialog is published in open_dialog, or after it is cleared, end
  // here. The settings start from defaults at each call and take on the controls' values, so
  // nothing is carried over from an earlier trace.
  PathDialog* d = open_dialog;
  if (d == nullptr || !d->have_whole) return;
  gimp::PathSettings p;
  read_controls(*d, p.s, p.simplify);
  gimp::preview_trace(d->whole.view, p, d->rgb, d->paths);
  draw_preview(*d);
}

// Scrolling needs new pixels but no new lines, so the paths of the last trace are drawn again.
void redraw(GtkWidget*, gpointer) {
  if (open_dialog != nullptr) draw_preview(*open_dialog);
}

// The fitted view does not read the scrollbars, so they are greyed out meanwhile; their positions
// remain and apply again when the switch goes off.
void fit_toggled(GtkWidget* w, gpointer) {
  PathDialog* d = open_dialog;
  if (d == nullptr) return;
  d->fit = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
  gtk_widget_set_sensitive(d->hscroll, !d->fit);
  gtk_widget_set_sensitive(d->vscroll, !d->fit);
  draw_preview(*d);
}

// The preview frame: the lines over the image, scrollbars and the zoom.
void preview_area(GtkWidget* box, PathDialog& d) {
  GtkWidget* frame = gtk_frame_new(gettext(gimp::kTextPreview));
  gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
  GtkWidget* vbox = gtk_vbox_new(FALSE, 2);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 4);
  gtk_container_add(GTK_CONTAINER(frame), vbox);
  // Scale factors of 0 keep the table at its natural size in the centre, so a larger dialog does
  // not stretch the preview.
  GtkWidget* abox = gtk_alignment_new(0.5, 0.5, 0.0, 0.0);
  gtk_box_pack_start(GTK_BOX(vbox), abox, FALSE, FALSE, 0);
  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  gtk_container_add(GTK_CONTAINER(abox), table);

  // The widget's size must be settled before the scrollbars are made, since their ranges come from
  // the selection's size and this one together.
  d.width = preview_extent(d.sel.width);
  d.height = preview_extent(d.sel.height);
  d.preview = gtk_preview_new(GTK_PREVIEW_COLOR);
  gtk_preview_size(GTK_PREVIEW(d.preview), d.width, d.height);
  gtk_table_attach(GTK_TABLE(table), d.preview, 0, 1, 0, 1,
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
  // Makes the adjustment for one direction, starting at 0 and connected to redraw. It is created
  // floating, and the scrollbar built on it takes ownership.
  auto scroll = [](int size, int window) {
    const ScrollRange r = preview_scroll_range(size, window);
    GtkObject* adj = gtk_adjustment_new(0.0, r.lower, r.upper, r.step_increment,
                                        r.page_increment, r.page_size);
    fenwire_connect(adj, "value_changed", G_CALLBACK(redraw), nullptr);
    return adj;
  };
  d.hadj = scroll(d.sel.width, d.width);
  d.hscroll = gtk_hscrollbar_new(GTK_ADJUSTMENT(d.hadj));
  gtk_table_attach(GTK_TABLE(table), d.hscroll, 0, 1, 1, 2,
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), GtkAttachOptions(0), 0, 0);
  d.vadj = scroll(d.sel.height, d.height);
  d.vscroll = gtk_vscrollbar_new(GTK_ADJUSTMENT(d.vadj));
  gtk_table_attach(GTK_TABLE(table), d.vscroll, 1, 2, 0, 1, GtkAttachOptions(0),
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);

  GtkWidget* fit = gtk_check_button_new_with_mnemonic(gettext(gimp::kTextFitPreview));
  gimp_help_set_help_data(fit, gettext(gimp::kTextFitPreviewTip), nullptr);
  gtk_box_pack_start(GTK_BOX(vbox), fit, FALSE, FALSE, 0);
  fenwire_connect(fit, "toggled", G_CALLBACK(fit_toggled), nullptr);
  gtk_widget_show_all(frame);
}

// The whole selection, read once for the preview.
void read_whole(PathDialog& d, const fw::Settings& s) {
  // The reader takes its rectangle in two places, its own fields and the pixel region, and both
  // must describe the same selection. The two FALSE flags open the region for reading alone,
  // without marking tiles as changed or using the shadow tiles.
  host210::RegionReader io;
  io.x = d.sel.x;
  io.y = d.sel.y;
  io.width = d.sel.width;
  gimp_pixel_rgn_init(&io.src, d.drawable, d.sel.x, d.sel.y, d.sel.width,
                      d.sel.height, FALSE, FALSE);
  gimp::BlockJob job;
  job.width = static_cast<size_t>(d.sel.width);
  job.height = static_cast<size_t>(d.sel.height);
  // The cast relies on the values of fw::Layout being the number of bytes per pixel.
  job.layout = static_cast<fw::Layout>(d.drawable->bpp);
  job.max_band_bytes = INT_MAX;
  std::string message;
  // The message is dropped; a failed read shows as have_whole being false, which leaves the
  // preview undrawn while the controls and OK still work.
  d.have_whole = gimp::read_block(job, io, s, "%ld %ld", d.whole, message);
}

// What shapes the lines: thinning is always on here and colour images are
// always desaturated, so neither is offered; isolation changes nothing.
// The settings come in the filter dialog's order, with its labels, tips
// and ranges (the steps follow the drawable's size).
bool path_dialog(gint32 drawable, const SelectionBox& sel, fw::Settings& s,
                 double& simplify) {
  // GTK has to be initialised before any widget is created, so this comes first.
  gimp_ui_init(gimp::kProcedure, FALSE);
  PathDialog d;
  d.drawable = gimp_drawable_get(drawable);
  d.sel = sel;
  d.rgb = gimp_drawable_is_rgb(drawable);
  const std::string title = plain(gettext(gimp::kPathMenuLabel));
  // The title is the menu label without its mnemonic and cut at the dots, so "Fenwire to Path..."
  // becomes "Fenwire to Path". Without dots, find returns npos and substr keeps the whole label.
  GtkWidget* dlg = gimp_dialog_new(
      title.substr(0, title.find("...")).c_str(), gimp::kPathProcedure,
      nullptr, GtkDialogFlags(0), gimp_standard_help_func,
      gimp::kPathProcedure, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
      GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);

  GtkWidget* hbox = gtk_hbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(hbox), 12);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dlg)->vbox), hbox, TRUE, TRUE, 0);
  gtk_widget_show(hbox);
  preview_area(hbox, d);

  GtkWidget* vbox = gtk_vbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(hbox), vbox, TRUE, TRUE, 0);
  gtk_widget_show(vbox);

  GtkWidget* table = gtk_table_new(9, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 4);
  gtk_box_pack_start(GTK_BOX(vbox), table, FALSE, FALSE, 0);
  gtk_widget_show(table);

  d.mode = GTK_WIDGET(g_object_new(GIMP_TYPE_INT_COMBO_BOX, nullptr));
  for (const fw::OperatorInfo& op : fw::kOperators)
    gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(d.mode), GIMP_INT_STORE_VALUE,
                              op.mode, GIMP_INT_STORE_LABEL,
                              plain(gettext(op.label)).c_str(), -1);
  // A stored mode that matches no item makes the call return false; the item at index 6 is then
  // selected, so the list does not open empty.
  if (!gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(d.mode), s.vals.mode))
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(d.mode), fw::kOperators[6].mode);
  gimp_help_set_help_data(d.mode, gettext(fw::kModeTip), nullptr);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 0, gettext(fw::kModeLabel),
                            0.0, 0.5, d.mode, 2, FALSE);

  d.threshold = setting_scale(table, 1, fw::kParamThreshold, s.vals.threshold,
                              gimp::kLevelPage, gettext(gimp::label(fw::kParamThreshold)));
  d.amount = setting_scale(table, 2, fw::kParamAmount, s.vals.amount,
                           gimp::kLevelPage, gettext(gimp::label(fw::kParamAmount)));
  // The slider's upper end follows the whole drawable, not the selection.
  d.steps = setting_scale(table, 3, fw::kParamSteps, s.vals.steps, 1,
                          gettext(gimp::label(fw::kParamSteps)),
                          gimp::max_steps(gimp_drawable_width(drawable),
                                          gimp_drawable_height(drawable)));

  d.target = GTK_WIDGET(g_object_new(GIMP_TYPE_INT_COMBO_BOX, nullptr));
  for (const fw::TargetInfo& t : {gimp::white_target(), gimp::black_target()})
    gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(d.target), GIMP_INT_STORE_VALUE,
                              t.color, GIMP_INT_STORE_LABEL,
                              plain(gettext(t.label)).c_str(), -1);
  // The list holds two colours, so any non-zero value is mapped to 255: a stored 1 selects the
  // same item as 255.
  gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(d.target),
                                s.vals.color != 0 ? 255 : 0);
  gimp_help_set_help_data(d.target, gettext(fw::kTargetTip), nullptr);
  d.invert = check(table, 4, fw::kParams[fw::kParamInvert], s.vals.invert);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 5, gettext(fw::kTargetLabel),
                            0.0, 0.5, d.target, 2, FALSE);

  d.despeckle = setting_scale(table, 6, fw::kParamDespeckle, s.despeckle,
                              gimp::kLevelPage, gettext(gimp::label(fw::kParamDespeckle)));
  d.prune = setting_scale(table, 7, fw::kParamPrune, s.prune, gimp::kLevelPage,
                          gettext(gimp::label(fw::kParamPrune)));
  // The slider runs from 0 to 10 in steps of 0.1 with two decimals. Because constrain is FALSE,
  // the spin button goes beyond it, up to kSimplifyMax.
  d.simplify = gimp_scale_entry_new(
      GTK_TABLE(table), 0, 8, gettext(gimp::kSimplifyLabel), 150, 0, simplify,
      0, 10, 0.1, 1, 2, FALSE, 0, gimp::kSimplifyMax,
      gettext(gimp::kSimplifyBlurb), nullptr);
  gtk_widget_show_all(table);

  // Every control traces again.
  for (GtkObject* a : {d.threshold, d.amount, d.steps, d.despeckle, d.prune, d.simplify})
    fenwire_connect(a, "value_changed", G_CALLBACK(retrace), nullptr);
  // Handlers are connected after the initial values are set, so filling in the controls does not
  // trigger them.
  fenwire_connect(d.mode, "changed", G_CALLBACK(retrace), nullptr);
  fenwire_connect(d.target, "changed", G_CALLBACK(retrace), nullptr);
  fenwire_connect(d.invert, "toggled", G_CALLBACK(retrace), nullptr);

  // Published before the first retrace, which would otherwise return without doing anything. The
  // pixels are read after the window is shown and before that retrace, since it needs have_whole.
  open_dialog = &d;
  gtk_widget_show(dlg);
  read_whole(d, s);
  retrace(nullptr, nullptr);
  const bool ok = gimp_dialog_run(GIMP_DIALOG(dlg)) == GTK_RESPONSE_OK;
  // The values must be read while the widgets still exist. On any other response s and simplify
  // keep what the caller passed in.
  if (ok) read_controls(d, s, simplify);
  // Cleared before the widgets are destroyed, so a signal sent during destruction finds no dialog,
  // and before d goes out of scope.
  open_dialog = nullptr;
  gtk_widget_destroy(dlg);
  gimp_drawable_detach(d.drawable);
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
    // With no usable record p keeps the values it came with, and the snapshot in filter_ then
    // holds those. store depends on this snapshot, so restore has to run first.
    host210::restore_vals(p.s.vals);
    filter_ = p.s.vals;
    restore_extras(p);
  }
  // Back into the filter's record, with its own thinning and desaturate as
  // they were: the path forces both on, the filter need not.
  void store(const gimp::PathSettings& p) override {
    // Works on a copy, so the caller's settings stay as they are. If the filter had thinning 0 and
    // the path ran with 1, the record still gets 0.
    LineVals keep = p.s.vals;
    keep.thinning = filter_.thinning;
    keep.desaturate = filter_.desaturate;
    host210::store_vals(keep);
    store_extras(p);
  }
  // Besides answering, this fills the rectangle in drawable coordinates, so it must run before
  // dialog and trace, which would otherwise see an empty one. With no selection in the image, GIMP
  // reports the whole drawable.
  bool selection_meets() override {
    return gimp_drawable_mask_intersect(drawable_, &x_, &y_, &w_, &h_) &&
           w_ > 0 && h_ > 0;
  }
  bool display_available() override { return fenwire_display_available(); }
  bool dialog(gimp::PathSettings& p) override {
    return path_dialog(drawable_, {x_, y_, w_, h_}, p.s, p.simplify);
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
  // The filter's values as restore found them; store takes thinning and desaturate from here.
  LineVals filter_;
  gint x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

bool Path210::trace(const gimp::PathSettings& p, std::vector<fw::CurvePath>& strokes,
                    std::string& message) {
  GimpDrawable* drw = gimp_drawable_get(drawable_);
  // Room for two rows of tiles across the drawable, so reading along pixel rows need not fetch the
  // same tiles again and again. With tiles 64 wide and a drawable 1000 wide, 1000 / 64 is 15, plus
  // 1 is 16, doubled is 32.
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
  // Paths use image coordinates while the selection's corner is relative to the drawable, so the
  // drawable's offset is added: a layer at 100 with a selection starting at 20 gives 120. The cast
  // comes before the addition so that the sum is made in 64 bits.
  job.origin_x = static_cast<int64_t>(ox) + x_;
  job.origin_y = static_cast<int64_t>(oy) + y_;
  job.simplify = p.simplify;
  job.curves = p.curves;
  job.join = p.join;

  // Declared before the sink that is built on it, so it is destroyed after it.
  host210::HostProgress out;
  gimp::ProgressSink sink(out, &host210::translate);
  // The result is held until the drawable is detached, so success and failure both release it.
  const bool done = gimp::trace_block(job, io, p.s, &sink,
                                      gettext(gimp::out_of_memory_format()),
                                      strokes, message);
  gimp_drawable_detach(drw);
  return done;
}

void Path210::add_path(const std::vector<fw::CurvePath>& strokes) {
  const gint32 image = gimp_item_get_image(drawable_);
  // Groups the insertion and the change of active path into one undo step. The group must be
  // closed at the end, so an early return in between would leave it open.
  gimp_image_undo_group_start(image);
  const gint32 vectors = gimp_vectors_new(image, gettext(gimp::kPathName));
  // Shown, so OK visibly does something; set before the path joins the
  // image, so it is no undo step of its own.
  gimp_item_set_visible(vectors, TRUE);
  for (const fw::CurvePath& p : strokes) {
    const std::vector<double> pts = gimp::stroke_points(p);
    // The count is of doubles, not of points. A Bezier stroke in GIMP has three points per anchor,
    // the anchor between its two handles, so two anchors are 12 values.
    gimp_vectors_stroke_new_from_points(
        vectors, GIMP_VECTORS_STROKE_TYPE_BEZIER, static_cast<gint>(pts.size()),
        pts.data(), p.closed ? TRUE : FALSE);
  }
  // Position 0 puts the new path at the top of the list.
  gimp_image_insert_vectors(image, vectors, -1, 0);
  // Selected in the Paths dialog.
  gimp_image_set_active_vectors(image, vectors);
  gimp_image_undo_group_end(image);
}

}  // namespace

void fenwire_path_query() {
  // One table serves both registrations: the procedures share their first 15 entries, and the
  // count given to each call decides whether the last two belong.
  static GimpParamDef args[kPathCurvesArgCount];
  host210::filter_arg_defs(args);
  // Replaces the text that filter_arg_defs has just written, so it must follow that call.
  args[1].description = text("Input image");
  const fw::ParamInfo& despeckle = fw::kParams[fw::kParamDespeckle];
  const fw::ParamInfo& prune = fw::kParams[fw::kParamPrune];
  // The order from here on is the one fenwire_path_run reads by index: 12 despeckle, 13 prune, 14
  // simplify.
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
  // The null menu label matches the missing menu registration: this procedure is reached by name
  // alone.
  gimp_install_procedure(kPathCurvesProcedure, kPathCurvesBlurb, kPathCurvesHelp,
                         FENWIRE_AUTHOR, FENWIRE_COPYRIGHT, gimp::kDate, nullptr,
                         gimp::kImageTypes, GIMP_PLUGIN, kPathCurvesArgCount, 0, args,
                         nullptr);
}

bool fenwire_is_path_procedure(const gchar* name) {
  // g_strcmp0 accepts null, so a null name simply yields false.
  return g_strcmp0(name, gimp::kPathProcedure) == 0 ||
         g_strcmp0(name, kPathCurvesProcedure) == 0;
}

void fenwire_path_run(gint nparams, const GimpParam* param,
                      gint* nreturn_vals, GimpParam** return_vals) {
  // This check must come before param[0] and param[2] are read, because a shorter call does not
  // have them.
  if (nparams < gimp::kLeadArgCount)
    return host210::set_return_values(GIMP_PDB_CALLING_ERROR, {}, nreturn_vals,
                                      return_vals);
  const auto mode = static_cast<gimp::RunMode>(param[0].data.d_int32);
  gimp::PathSettings args;
  // The settings are taken from the call when its length is exactly 15 or 17. With any other
  // length the parameters after the lead ones are ignored and run_path receives null for them.
  const bool have_args = nparams == kPathArgCount || nparams == kPathCurvesArgCount;
  if (have_args) {
    host210::read_setting_args(param, args.s.vals);
    args.s.despeckle = param[gimp::kArgCount].data.d_int32;
    args.s.prune = param[gimp::kArgCount + 1].data.d_int32;
    args.simplify = param[gimp::kArgCount + 2].data.d_float;
    // A call with 15 arguments leaves curves and join at the defaults of PathSettings.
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
