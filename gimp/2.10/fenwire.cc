// Fenwire as a GIMP 2.10 plug-in: registration, the run procedure and the
// processing of the whole selection in one pixel block. The rules live in
// gimp/common; this file only speaks libgimp 2.10.
#include <libgimp/gimp.h>
#include <libintl.h>

#include <climits>
#include <cstddef>
#include <string>

#include "fenwire_dialog.h"
#include "help.h"
#include "host210.h"
#include "path.h"
#include "procedure.h"
#include "processing.h"
#include "trace_job.h"

namespace gimp = fw::gimp;

namespace {
// The settings of this process: defaults until a run fills them.
LineVals lvals;
fw::Settings extras;
}  // namespace

static void query();
static void run(const gchar* name, gint nparams, const GimpParam* param,
                gint* nreturn_vals, GimpParam** return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {
    nullptr,  // init
    nullptr,  // quit
    query,
    run,
};

MAIN()

namespace {

// GIMP refuses to write into a layer whose pixels are locked, or that sits
// in a group whose pixels are locked; a mask goes with its layer.
bool pixels_locked(gint32 id) {
  if (gimp_item_get_lock_content(id)) return true;
  if (gimp_item_is_layer_mask(id)) id = gimp_layer_from_mask(id);
  for (gint32 item = id; item > 0; item = gimp_item_get_parent(item))
    if (gimp_item_get_lock_content(item)) return true;
  return false;
}

class Run210 final : public gimp::RunHost {
 public:
  explicit Run210(GimpDrawable* d) : drawable_(d) {
    gimp_drawable_mask_bounds(d->drawable_id, &x1_, &y1_, &x2_, &y2_);
  }

  bool is_rgb_or_gray() override {
    return gimp_drawable_is_rgb(drawable_->drawable_id) ||
           gimp_drawable_is_gray(drawable_->drawable_id);
  }
  bool pixels_writable() override {
    return !gimp_item_is_group(drawable_->drawable_id) &&
           !pixels_locked(drawable_->drawable_id);
  }
  bool selection_empty() override { return x2_ <= x1_ || y2_ <= y1_; }
  // The nine under the procedure's name as they always were, the rest
  // beside them under a key of their own.
  void restore(fw::Settings& s) override {
    host210::restore_vals(s.vals);
    host210::restore_extras(s);
  }
  void store(const fw::Settings& s) override {
    host210::store_vals(s.vals);
    host210::store_extras(s);
  }
  bool display_available() override { return fenwire_display_available(); }
  bool dialog(fw::Settings& s) override {
    const SelectionBox sel{x1_, y1_, x2_ - x1_, y2_ - y1_};
    return fenwire_dialog(drawable_, sel, s);
  }
  bool process(const fw::Settings& s, std::string& message) override;
  void flush_displays() override { gimp_displays_flush(); }
  const char* translate(const char* msgid) override {
    return host210::translate(msgid);
  }

 private:
  GimpDrawable* drawable_;
  gint x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
};

// The selection's rows through one pair of pixel regions.
struct RegionIo final : host210::RegionReader {
  GimpPixelRgn dest;
  void write(const uint8_t* rows, size_t r, size_t n) override {
    gimp_pixel_rgn_set_rect(&dest, const_cast<guchar*>(rows), x,
                            y + static_cast<gint>(r), width,
                            static_cast<gint>(n));
  }
};

bool Run210::process(const fw::Settings& s, std::string& message) {
  GimpDrawable* drw = drawable_;
  const gint width = x2_ - x1_, height = y2_ - y1_;
  if (width <= 0 || height <= 0) return true;

  gimp_tile_cache_ntiles(2 * (drw->width / gimp_tile_width() + 1));

  RegionIo io;
  io.x = x1_;
  io.y = y1_;
  io.width = width;
  gimp_pixel_rgn_init(&io.src, drw, x1_, y1_, width, height, FALSE, FALSE);
  gimp_pixel_rgn_init(&io.dest, drw, x1_, y1_, width, height, TRUE, TRUE);

  gimp::BlockJob job;
  job.width = static_cast<size_t>(width);
  job.height = static_cast<size_t>(height);
  // Legacy plug-ins always get 8-bit data: bpp says the layout.
  job.layout = static_cast<fw::Layout>(drw->bpp);
  // libgimp computes rectangle offsets in int.
  job.max_band_bytes = INT_MAX;

  host210::HostProgress out;
  gimp::ProgressSink sink(out, &host210::translate);
  if (!gimp::process_block(job, io, s, &sink,
                           gettext(gimp::out_of_memory_format()), message))
    return false;

  gimp_drawable_flush(drw);
  gimp_drawable_merge_shadow(drw->drawable_id, TRUE);
  gimp_drawable_update(drw->drawable_id, x1_, y1_, width, height);
  return true;
}

// Fenwire's own help domain, the folder beside this executable: the
// dialogs' help ids resolve there instead of in GIMP's manual.
void register_help() {
  const std::string folder = gimp::help_folder(gimp_get_progname());
  if (folder.empty()) return;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (uri != nullptr) gimp_plugin_help_register(gimp::kHelpDomain, uri);
  g_free(uri);
}

}  // namespace

static void query() {
  static GimpParamDef args[gimp::kArgCount];
  host210::filter_arg_defs(args);

  gimp_install_procedure(gimp::kProcedure, gimp::kBlurb, gimp::kHelp,
                         FENWIRE_AUTHOR, FENWIRE_COPYRIGHT, gimp::kDate,
                         gimp::kMenuLabel, gimp::kImageTypes, GIMP_PLUGIN,
                         gimp::kArgCount, 0, args, nullptr);
  gimp_plugin_menu_register(gimp::kProcedure, gimp::kMenuPath);

  // Every setting for scripts: the twelve, then the later stages'; no menu
  // entry of its own.
  static GimpParamDef ex_args[host210::kExArgCount];
  host210::filter_ex_arg_defs(ex_args);
  gimp_install_procedure(gimp::kExProcedure, gimp::kExBlurb, gimp::kExHelp,
                         FENWIRE_AUTHOR, FENWIRE_COPYRIGHT, gimp::kDate,
                         nullptr, gimp::kImageTypes, GIMP_PLUGIN,
                         host210::kExArgCount, 0, ex_args, nullptr);
  fenwire_path_query();
  register_help();
}

static void run(const gchar* name, gint nparams, const GimpParam* param,
                gint* nreturn_vals, GimpParam** return_vals) {
  bindtextdomain(gimp::kTextDomain, gimp_locale_directory());
  bind_textdomain_codeset(gimp::kTextDomain, "UTF-8");
  textdomain(gimp::kTextDomain);
  if (fenwire_is_path_procedure(name))
    return fenwire_path_run(nparams, param, nreturn_vals, return_vals);

  if (nparams < gimp::kLeadArgCount)
    return host210::set_return_values(GIMP_PDB_CALLING_ERROR, {}, nreturn_vals,
                                      return_vals);
  const auto mode = static_cast<gimp::RunMode>(param[0].data.d_int32);
  GimpDrawable* drawable = gimp_drawable_get(param[2].data.d_drawable);

  // plug_in_fenwire's twelve run with the later stages off, as they always
  // did; plug-in-fenwire-ex brings them all.
  const bool ex = g_strcmp0(name, gimp::kExProcedure) == 0;
  fw::Settings args;
  const bool have_args = nparams == (ex ? host210::kExArgCount : gimp::kArgCount);
  if (have_args) {
    host210::read_setting_args(param, args.vals);
    if (ex) host210::read_more_args(param, args);
  }

  fw::Settings settings = extras;
  settings.vals = lvals;
  Run210 host(drawable);
  const gimp::RunResult r =
      gimp::run(mode, have_args ? &args : nullptr, host, settings);
  lvals = settings.vals;
  extras = settings;
  gimp_drawable_detach(drawable);

  host210::set_return_values(host210::pdb_status(r.status), r.message,
                             nreturn_vals, return_vals);
}
