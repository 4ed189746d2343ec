/*
 * Shows a selection, fitted or at 1:1, with the result of the current settings over a checkerboard
 * and traced lines on top. A change goes through invalidate, a short timer and run_refresh, where
 * refresh_ prepares the work on the main thread; a worker thread runs it, and an idle callback
 * brings back an Apply that updates the picture. One worker runs at a time: busy_, again_ and
 * cancel_ stop a run that is out of date and start the next. A shared token tells a late report
 * whether the preview still exists, and exceptions from the work and the drawing become messages.
 */
#include "preview3.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "dialog_texts.h"
#include "path_preview.h"
#include "preview_logic.h"

namespace gimp = fw::gimp;

const char* fenwire_no_memory_text() { return _(gimp::kTextPreviewNoMemory); }

// Returns false in every case, so a guard can end with it. Copying the text can itself run out of
// memory; clear() needs none, so the reason is then left empty and nothing escapes this noexcept
// function.
bool fenwire_failed(const char* where, const char* what, std::string* why) noexcept {
  g_warning("Fenwire: %s: %s", where, what);
  if (why != nullptr) {
    try {
      *why = what;
    } catch (...) {
      why->clear();
    }
  }
  return false;
}

void fenwire_test_fault(const char* place) {
  // With the variable set to "draw", each call of draw() throws here and on_draw reports it; when
  // it is unset the call does nothing.
  const char* want = std::getenv("FENWIRE_TEST_FAULT");
  if (want != nullptr && std::strcmp(want, place) == 0)
    throw std::runtime_error(std::string("fault injected in ") + place);
}

namespace {

// Largest width and height asked for the drawing area in the 1:1 view, 2^15 - 1.
constexpr size_t kMaxArea = 32767;

// Pixels [x0, x0 + w) of row `row` of `v` over the checkerboard, into a
// cairo RGB24 row. The checks belong to the picture, so they keep their
// place when it scrolls.
void render_row(const fw::ImageView& v, size_t row, size_t x0, size_t w, bool fade,
                std::vector<uint8_t>& even, std::vector<uint8_t>& odd,
                uint32_t* out) {
  const int bpp = fw::channels(v.layout);
  // preview_render_row starts its checks at its first pixel: start on a
  // check boundary.
  const size_t start = x0 & ~size_t{15};
  // Counts the lead-in from the check boundary too: x0 = 37 and w = 100 give start = 32 and n =
  // 105, and the first 5 pixels are skipped below.
  const size_t n = x0 + w - start;
  even.resize(n * 3);
  odd.resize(n * 3);
  preview_render_row(v.data + row * v.stride + start * bpp, static_cast<int>(n),
                     bpp, even.data(), odd.data());
  uint8_t* rgb = const_cast<uint8_t*>(
      preview_row_for(static_cast<int>(row), even.data(), odd.data()));
  if (fade)
    gimp::fade_under_lines(rgb + (x0 - start) * 3, static_cast<int>(w), 1, w * 3);
  for (size_t x = 0; x < w; ++x) {
    const uint8_t* p = rgb + (x0 - start + x) * 3;
    // A cairo RGB24 pixel is a 32-bit word in native byte order with red in bits 16 to 23, so it
    // is built with shifts: 255, 128, 0 becomes 0xffff8000.
    out[x] = 0xff000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
}

}  // namespace

FitPreview::FitPreview(size_t sel_width, size_t sel_height, fw::Layout layout,
                       Refresh refresh)
    : width_(sel_width), height_(sel_height), layout_(layout),
      refresh_(std::move(refresh)), token_(std::make_shared<Token>()) {
  // A report still queued when the preview goes away holds the token and not the preview, and
  // finds owner null.
  token_->owner = this;
  fit_ = gimp::fit_size(width_, height_, kMaxWidth, kMaxHeight);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(box_), 4);

  scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller_), FALSE);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller_), GTK_SHADOW_NONE);
  gtk_box_pack_start(GTK_BOX(box_), scroller_, TRUE, TRUE, 0);

  area_ = gtk_drawing_area_new();
  gtk_widget_set_halign(area_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(area_, GTK_ALIGN_CENTER);
  // A drawing area gets no button events unless it asks for them.
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  gtk_container_add(GTK_CONTAINER(scroller_), area_);
  g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
  // Held down: the selection as it is.
  g_signal_connect(area_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, FitPreview* p) -> gboolean {
                     // A double click also sends GDK_2BUTTON_PRESS, which is passed over here.
                     if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return FALSE;
                     p->pressed_ = true;
                     gtk_widget_queue_draw(p->area_);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(area_, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, FitPreview* p) -> gboolean {
                     if (e->button != 1) return FALSE;
                     p->pressed_ = false;
                     gtk_widget_queue_draw(p->area_);
                     // Released without automatic preview: a refresh.
                     if (!p->automatic_) p->refresh_now();
                     return TRUE;
                   }),
                   this);
  gtk_widget_set_tooltip_text(area_, _(gimp::kTextRefreshTip));

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(box_), row, FALSE, FALSE, 0);
  zoom_ = gtk_check_button_new_with_mnemonic(_(gimp::kTextFitPreview));
  // Set before the handler is connected, so that building the widget does not run apply_zoom; the
  // constructor calls it once at its end.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(zoom_), TRUE);
  gtk_widget_set_tooltip_text(zoom_, _(gimp::kTextFitPreviewTip));
  gtk_box_pack_start(GTK_BOX(row), zoom_, FALSE, FALSE, 0);
  g_signal_connect(zoom_, "toggled", G_CALLBACK(+[](GtkToggleButton* t, FitPreview* p) {
                     fenwire_guarded("zoom", [&] {
                       p->fitted_mode_ = gtk_toggle_button_get_active(t);
                       p->apply_zoom();
                     });
                   }),
                   this);

  GtkWidget* toggle = gtk_check_button_new_with_mnemonic(_(gimp::kTextAutoPreview));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), TRUE);
  gtk_widget_set_tooltip_text(toggle, _(gimp::kTextAutoPreviewTip));
  gtk_box_pack_end(GTK_BOX(row), toggle, FALSE, FALSE, 0);
  g_signal_connect(toggle, "toggled", G_CALLBACK(+[](GtkToggleButton* t, FitPreview* p) {
                     p->automatic_ = gtk_toggle_button_get_active(t);
                     // Changes made while this was off were dropped by invalidate, so catch up
                     // now.
                     if (p->automatic_) p->invalidate();
                   }),
                   this);

  label_ = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label_), 50);
  gtk_box_pack_start(GTK_BOX(box_), label_, FALSE, FALSE, 0);

  apply_zoom();
}

FitPreview::~FitPreview() {
  if (pending_ != 0) g_source_remove(pending_);
  {
    // The owner is cleared under the lock first, so a report that runs later does nothing. The
    // join below then keeps cancel_ and the other members alive until the worker has finished with
    // them.
    std::lock_guard<std::mutex> l(token_->lock);
    token_->owner = nullptr;
  }
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void FitPreview::apply_zoom() {
  // The area keeps one size in both views, so the dialog does not jump.
  const int view_w = static_cast<int>(std::min<size_t>(width_, kMaxWidth));
  const int view_h = static_cast<int>(std::min<size_t>(height_, kMaxHeight));
  gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scroller_), view_w);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller_), view_h);
  if (fitted_mode_) {
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
    gtk_widget_set_size_request(area_, static_cast<int>(fit_.width),
                                static_cast<int>(fit_.height));
  } else {
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    // X11 places windows with 16-bit coordinates: a 1:1 view reaches the
    // first 32767 columns and rows of a larger selection.
    gtk_widget_set_size_request(area_, static_cast<int>(std::min<size_t>(width_, kMaxArea)),
                                static_cast<int>(std::min<size_t>(height_, kMaxArea)));
  }
  gtk_widget_queue_draw(area_);
}

void FitPreview::set_source(const fw::ImageView& source) {
  // Copies the view and not the pixels: the caller must keep them in place for as long as source_
  // or full_ may be drawn.
  source_ = source;
  source_fitted_.assign(fit_.width * fit_.height * fw::channels(layout_), 0);
  const fw::ImageView dst = {source_fitted_.data(), fit_.width, fit_.height,
                             fit_.width * fw::channels(layout_), layout_};
  gimp::reduce_view(source_, dst, gimp::Reduction{});
}

void FitPreview::show(const fw::ImageView& full, std::vector<uint8_t> fitted) {
  full_ = full;
  fitted_ = std::move(fitted);
  gtk_widget_queue_draw(area_);
}

void FitPreview::show_source() {
  full_ = source_;
  fitted_ = source_fitted_;
  gtk_widget_queue_draw(area_);
}

// The points are in selection pixels; draw scales them for the fitted view.
void FitPreview::set_lines(std::vector<fw::CurvePath> lines) {
  lines_ = std::move(lines);
  gtk_widget_queue_draw(area_);
}

void FitPreview::message(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
}

void FitPreview::invalidate() {
  // A running timer is not restarted, so a long drag refreshes as it goes, about every 120 ms,
  // rather than once at its end.
  if (!automatic_ || pending_ != 0) return;
  // Changes that come together (a slider dragged, a value typed) make one
  // refresh.
  pending_ = g_timeout_add(120, +[](gpointer data) -> gboolean {
    auto* p = static_cast<FitPreview*>(data);
    // Cleared first, because the source ends with this call and neither refresh_now nor the
    // destructor may remove it again.
    p->pending_ = 0;
    p->run_refresh();
    return G_SOURCE_REMOVE;
  }, this);
}

void FitPreview::refresh_now() {
  if (pending_ != 0) {
    g_source_remove(pending_);
    pending_ = 0;
  }
  run_refresh();
}

void FitPreview::run_refresh() {
  if (busy_) {
    // Stop the one in flight; the newest settings run once it has ended.
    cancel_ = true;
    again_ = true;
    return;
  }
  Work work;
  std::string why;
  // refresh_ runs here on the main thread, so it can read the dialog. The Work it returns runs on
  // the worker and must stay off GTK; an empty one means there is nothing to do.
  if (!fenwire_guarded("preview", [&] { work = refresh_(); }, &why)) return failed(why);
  if (!work) return;
  // Assigning to a std::thread that is still joinable would end the program.
  if (worker_.joinable()) worker_.join();
  // The thread's report is made here, where a failure can still be said.
  auto report = std::unique_ptr<Report>(new (std::nothrow) Report{token_, nullptr, {}, false});
  if (!report) return failed(_(gimp::kTextPreviewNoMemory));
  // Reset before the thread starts, or the new run would see the last one's request to stop.
  cancel_ = false;
  try {
    // The thread gets a bare pointer while report keeps ownership until the start has worked, so a
    // failed start frees the report.
    worker_ = std::thread([this, r = report.get(), work = std::move(work)] {
      // Everything the work throws becomes a message on the main loop.
      r->ok = fenwire_guarded("preview", [&] { r->apply = work(cancel_); }, &r->why);
      g_idle_add(+[](gpointer data) -> gboolean {
        std::unique_ptr<Report> r(static_cast<Report*>(data));
        // Declared after r, so the lock is released before the report and its hold on the token
        // go.
        std::lock_guard<std::mutex> l(r->token->lock);
        FitPreview* p = r->token->owner;
        if (p == nullptr) return G_SOURCE_REMOVE;
        if (p->worker_.joinable()) p->worker_.join();
        // Cleared before the outcome is handled: failed and finished may call run_refresh, which
        // would otherwise just ask for another run and return.
        p->busy_ = false;
        if (!r->ok)
          p->failed(r->why);
        else
          p->finished(std::move(r->apply));
        return G_SOURCE_REMOVE;
      }, r);
    });
  } catch (const std::exception& e) {
    return failed(e.what());  // no thread to be had
  }
  report.release();  // the thread's report hands it to the main loop
  // Still in time, since the idle callback that clears it runs on this same thread after this
  // function has returned.
  busy_ = true;
}

void FitPreview::finished(Apply apply) {
  // If a refresh was asked for during the run, its result is dropped and a new run starts.
  const bool superseded = again_;
  again_ = false;
  if (!superseded && apply) {
    std::string why;
    if (!fenwire_guarded("preview", apply, &why)) failed(why);
  }
  if (superseded) run_refresh();
}

void FitPreview::failed(const std::string& why) {
  // The last picture stays wrong: show the selection as it is, and why.
  show_source();
  message(std::string(_(gimp::kTextPreviewFailed)) + " " + why);
  if (again_) {
    // Cleared before the new run: if that one fails at once it comes back here, and a flag still
    // set would repeat this without end.
    again_ = false;
    run_refresh();
  }
}

gboolean FitPreview::on_draw(GtkWidget*, cairo_t* cr, FitPreview* p) {
  std::string why;
  if (!fenwire_guarded("preview drawing", [&] { p->draw(cr); }, &why)) {
    // Said once: a text that changes would redraw, and fail, again.
    const std::string text = std::string(_(gimp::kTextPreviewNotDrawn)) + " " + why;
    if (text != gtk_label_get_text(GTK_LABEL(p->label_))) p->message(text);
  }
  return TRUE;
}

void FitPreview::draw(cairo_t* cr) {
  fenwire_test_fault("draw");
  const fw::ImageView& full = pressed_ ? source_ : full_;
  const std::vector<uint8_t>& small = pressed_ ? source_fitted_ : fitted_;
  const int bpp = fw::channels(layout_);
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);

  // The part of the picture to draw: all of the fitted one, the exposed
  // part of the 1:1 one.
  fw::ImageView v;
  if (fitted_mode_) {
    if (small.size() < fit_.width * fit_.height * bpp) return;
    v = {const_cast<uint8_t*>(small.data()), fit_.width, fit_.height,
         fit_.width * bpp, layout_};
  } else {
    if (full.data == nullptr) return;
    v = full;
  }
  const size_t cx0 = static_cast<size_t>(std::clamp(x1, 0.0, double(v.width)));
  const size_t cy0 = static_cast<size_t>(std::clamp(y1, 0.0, double(v.height)));
  // Rounds outwards so that a partly exposed pixel is drawn whole: a clip from 10.2 to 20.5 gives
  // columns 10 to 20.
  const size_t cx1 = static_cast<size_t>(std::clamp(x2 + 1, 0.0, double(v.width)));
  const size_t cy1 = static_cast<size_t>(std::clamp(y2 + 1, 0.0, double(v.height)));
  if (cx1 > cx0 && cy1 > cy0) {
    const int w = static_cast<int>(cx1 - cx0), h = static_cast<int>(cy1 - cy0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    // cairo chooses the stride, so rows are placed by it and not by w * 4.
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> even, odd;
    for (int y = 0; y < h; ++y)
      render_row(v, cy0 + y, cx0, static_cast<size_t>(w), fade_ && !pressed_, even, odd,
                 reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * stride));
    cairo_surface_mark_dirty(surface);
    cairo_set_source_surface(cr, surface, static_cast<double>(cx0),
                             static_cast<double>(cy0));
    cairo_paint(cr);
    // The context keeps its own reference to its source, so this gives up just the one held here.
    cairo_surface_destroy(surface);
  }

  if (lines_.empty() || pressed_) return;
  // Lines in a colour no line image has, one screen pixel wide.
  const double scale = fitted_mode_ && width_ > 0
                           ? static_cast<double>(fit_.width) / static_cast<double>(width_)
                           : 1.0;
  // Each direction has its own scale because the fitted size is in whole pixels: 1000 x 333 shown
  // as 300 x 100 scales by 0.3 across and 0.3003 down.
  const double scale_y = fitted_mode_ && height_ > 0
                             ? static_cast<double>(fit_.height) / static_cast<double>(height_)
                             : 1.0;
  cairo_save(cr);
  cairo_set_source_rgb(cr, gimp::kPathPreviewColour[0] / 255.0,
                       gimp::kPathPreviewColour[1] / 255.0,
                       gimp::kPathPreviewColour[2] / 255.0);
  // The points are scaled by hand instead of with cairo_scale, which would thin the line as well.
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (const fw::CurvePath& path : lines_) {
    // Each move starts a new subpath, so the single cairo_stroke below draws all the lines.
    cairo_move_to(cr, path.start.x * scale, path.start.y * scale_y);
    // A lone pixel: a dot, from the round cap.
    if (path.segments.empty()) cairo_line_to(cr, path.start.x * scale, path.start.y * scale_y);
    for (const fw::Segment& g : path.segments) {
      if (g.cubic)
        cairo_curve_to(cr, g.c1.x * scale, g.c1.y * scale_y, g.c2.x * scale,
                       g.c2.y * scale_y, g.end.x * scale, g.end.y * scale_y);
      else
        cairo_line_to(cr, g.end.x * scale, g.end.y * scale_y);
    }
    if (path.closed) cairo_close_path(cr);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}
