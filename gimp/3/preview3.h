// The dialogs' preview: the whole selection fitted into the preview area,
// or a 1:1 window on it with scrollbars, switched by a zoom control. The
// owner supplies the picture at full size (filtered once per settings
// change) and, for the path dialog, lines to draw over it.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "fenwire/engine.h"
#include "fit_view.h"

class FitPreview {
 public:
  // A refresh comes in three steps. Refresh runs on the main loop once
  // changes have settled and returns the work, which holds a copy of what
  // it needs (the settings as they are); the work runs on a thread of its
  // own, where it may read nothing the dialog changes and touch no widget,
  // and stops early once `cancel` is set; what it returns runs on the main
  // loop to show the result, unless newer settings superseded it.
  using Apply = std::function<void()>;
  using Work = std::function<Apply(const std::atomic<bool>& cancel)>;
  using Refresh = std::function<Work()>;

  // The largest area the preview takes on screen.
  static constexpr int kMaxWidth = 480;
  static constexpr int kMaxHeight = 320;

  FitPreview(size_t sel_width, size_t sel_height, fw::Layout layout,
             Refresh refresh);
  ~FitPreview();
  FitPreview(const FitPreview&) = delete;
  FitPreview& operator=(const FitPreview&) = delete;

  // The preview's box: the picture, the zoom control, the automatic
  // preview switch and a line for messages.
  GtkWidget* widget() const { return box_; }

  // Size of the fitted view.
  fw::gimp::FitSize fitted_size() const { return fit_; }
  bool fitted() const { return fitted_mode_; }
  bool automatic() const { return automatic_; }

  // The unfiltered selection (shown while the picture is held down), kept
  // by the owner for the dialog's life.
  void set_source(const fw::ImageView& source);
  // What to show: the picture at full size (kept by the owner until the
  // next call) and its fitted reduction.
  void show(const fw::ImageView& full, std::vector<uint8_t> fitted);
  // The unfiltered selection, when the filter could not run.
  void show_source();
  // Lines over the picture, in selection coordinates (pixel (x, y) is the
  // point (x + 0.5, y + 0.5)).
  void set_lines(std::vector<fw::CurvePath> lines);
  // The picture at half contrast, so lines drawn over it stand out.
  void fade_picture() { fade_ = true; }
  // A line under the picture; empty clears it.
  void message(const std::string& text);

  // Settings changed: refresh once they settle, while automatic.
  void invalidate();
  // Refresh now, whatever the automatic switch says.
  void refresh_now();

 private:
  static gboolean on_draw(GtkWidget* w, cairo_t* cr, FitPreview* p);
  void draw(cairo_t* cr);
  void apply_zoom();
  void run_refresh();
  void finished(Apply apply);
  void failed(const std::string& why);

  size_t width_, height_;
  fw::Layout layout_;
  Refresh refresh_;
  fw::gimp::FitSize fit_;
  bool fitted_mode_ = true;
  bool automatic_ = true;
  bool pressed_ = false;
  bool fade_ = false;
  guint pending_ = 0;

  // The refresh in flight: its thread, its stop flag, and whether newer
  // settings wait for it to end. The token tells the thread's report on the
  // main loop whether the preview is still there.
  struct Token {
    std::mutex lock;
    FitPreview* owner;
  };
  std::shared_ptr<Token> token_;
  // What the thread hands back to the main loop.
  struct Report {
    std::shared_ptr<Token> token;
    Apply apply;
    std::string why;
    bool ok;
  };
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  bool busy_ = false;
  bool again_ = false;

  fw::ImageView source_;
  std::vector<uint8_t> source_fitted_;
  fw::ImageView full_;
  std::vector<uint8_t> fitted_;
  std::vector<fw::CurvePath> lines_;

  GtkWidget* box_ = nullptr;
  GtkWidget* scroller_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* zoom_ = nullptr;
  GtkWidget* label_ = nullptr;
};

// Runs `f`, turning any exception into a GLib warning and a return of false
// (the reason in `why`): nothing may leave a toolkit callback, or GTK would
// end the plug-in with the user's dialog.
const char* fenwire_no_memory_text();
bool fenwire_failed(const char* where, const char* what, std::string* why) noexcept;
template <typename F>
bool fenwire_guarded(const char* where, F&& f, std::string* why = nullptr) noexcept {
  // The reason copied while the exception lives, into memory that is
  // there: building a string may fail as well.
  char what[256] = "unknown error";
  try {
    f();
    return true;
  } catch (const std::bad_alloc&) {
    std::snprintf(what, sizeof what, "%s", fenwire_no_memory_text());
  } catch (const std::exception& e) {
    std::snprintf(what, sizeof what, "%s", e.what());
  } catch (...) {
  }
  return fenwire_failed(where, what, why);
}

// A fault the tests inject into the preview path (FENWIRE_TEST_FAULT names
// the place); throws when `place` is the one named.
void fenwire_test_fault(const char* place);
