// Fenwire as a GIMP 2.10 plug-in: registration, the run procedure and the
// processing of the whole selection in one pixel block.
#include "fenwire.h"

#include <libintl.h>

#include <climits>
#include <cstddef>

#include "engine.h"
#include "fenwire_dialog.h"

#ifndef FENWIRE_AUTHOR
#define FENWIRE_AUTHOR "The Fenwire developers"
#endif
#ifndef FENWIRE_COPYRIGHT
#define FENWIRE_COPYRIGHT "The Fenwire developers"
#endif

#define PROCEDURE_NAME "plug_in_fenwire"
#define TEXT_DOMAIN "-std-plug-ins"

LineVals lvals;
GimpDrawable* drawable = nullptr;
gint sel_x1, sel_y1, sel_x2, sel_y2, sel_width, sel_height;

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

// libgimp's parameter record predates const strings.
gchar* text(const char* s) { return const_cast<gchar*>(s); }

const GimpParamDef args[] = {
    {GIMP_PDB_INT32, text("run_mode"), text("Interactive, non-interactive")},
    {GIMP_PDB_IMAGE, text("image"), text("Input image (unused)")},
    {GIMP_PDB_DRAWABLE, text("drawable"), text("Input drawable")},
    {GIMP_PDB_INT32, text("mode"), text("Edge detect mode")},
    {GIMP_PDB_INT32, text("threshold"),
     text("Threshold (0 <= threshold <= 255)")},
    {GIMP_PDB_INT32, text("amount"), text("Amount fot Edge detect")},
    {GIMP_PDB_INT32, text("steps"), text("Number of Steps for thinning")},
    {GIMP_PDB_INT32, text("desaturate"), text("Desaturete all color channel")},
    {GIMP_PDB_INT32, text("invert"), text("Invert Image")},
    {GIMP_PDB_INT32, text("thinning"), text("Apply Thinning filter")},
    {GIMP_PDB_INT32, text("isolation"), text("Remove isolation points")},
    {GIMP_PDB_INT32, text("color"),
     text("Color mode for line detection (0 or 255)")},
};
constexpr gint n_args = G_N_ELEMENTS(args);
static_assert(G_N_ELEMENTS(args) == 12, "scripts address the arguments by position");

// The engine's progress and guard messages, onto the host's progress bar and
// message console.
struct HostSink final : EngineSink {
  void progress_init(const char* msgid) override {
    gimp_progress_init(gettext(msgid));
  }
  void progress_update(double fraction) override {
    gimp_progress_update(fraction);
  }
  void message(const char* msg, bool translatable) override {
    g_message("%s", translatable ? gettext(msg) : msg);
  }
};

// Anything may be stored under our key by another plug-in or script: only a
// record of exactly our size is taken, anything else leaves lvals alone.
void restore_settings() {
  const gint size = gimp_procedural_db_get_data_size(PROCEDURE_NAME);
  if (size != static_cast<gint>(LINE_VALS_SIZE)) return;
  guint8 record[LINE_VALS_SIZE];
  if (gimp_procedural_db_get_data(PROCEDURE_NAME, record))
    line_vals_unpack(record, LINE_VALS_SIZE, lvals);
}

void store_settings() {
  guint8 record[LINE_VALS_SIZE];
  line_vals_pack(lvals, record);
  gimp_procedural_db_set_data(PROCEDURE_NAME, record, LINE_VALS_SIZE);
}

gint32 flag(const GimpParam& p) { return p.data.d_int32 != 0 ? 1 : 0; }

// libgimp computes rectangle offsets in int: a block past INT_MAX bytes is
// moved in bands of whole rows, each below that limit.
template <typename Transfer>
void in_row_bands(guchar* block, size_t row_bytes, Transfer transfer) {
  const size_t max_rows = row_bytes > INT_MAX ? 1 : INT_MAX / row_bytes;
  for (size_t y = 0; y < static_cast<size_t>(sel_height);) {
    const size_t rows =
        MIN(max_rows, static_cast<size_t>(sel_height) - y);
    transfer(block + y * row_bytes, sel_y1 + static_cast<gint>(y),
             static_cast<gint>(rows));
    y += rows;
  }
}

}  // namespace

static void query() {
  gimp_install_procedure(
      PROCEDURE_NAME, "Convert image into fenwire image",
      "Convert image into fenwire image", FENWIRE_AUTHOR, FENWIRE_COPYRIGHT,
      "v2.0 Mar 2004", "Fenwire...", "RGB*, GRAY*", GIMP_PLUGIN, n_args, 0,
      args, nullptr);
  gimp_plugin_menu_register(PROCEDURE_NAME, "<Image>/Filters/Edge-Detect");
}

static void run(const gchar*, gint nparams, const GimpParam* param,
                gint* nreturn_vals, GimpParam** return_vals) {
  static GimpParam values[1];

  bindtextdomain(TEXT_DOMAIN, gimp_locale_directory());
  bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
  textdomain(TEXT_DOMAIN);

  // Exactly one status value on every exit.
  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;

  if (nparams < 3) {
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    return;
  }
  const gint32 run_mode = param[0].data.d_int32;
  drawable = gimp_drawable_get(param[2].data.d_drawable);

  gimp_drawable_mask_bounds(drawable->drawable_id, &sel_x1, &sel_y1, &sel_x2,
                            &sel_y2);
  sel_width = sel_x2 - sel_x1;
  sel_height = sel_y2 - sel_y1;

  if (!gimp_drawable_is_rgb(drawable->drawable_id) &&
      !gimp_drawable_is_gray(drawable->drawable_id)) {
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    gimp_drawable_detach(drawable);
    return;
  }
  // GIMP refuses to merge into a layer group or a drawable whose pixels are
  // locked; say so rather than report a change that never happened.
  if (gimp_item_is_group(drawable->drawable_id) ||
      gimp_item_get_lock_content(drawable->drawable_id)) {
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    gimp_drawable_detach(drawable);
    return;
  }

  // A selection that misses the drawable leaves nothing to edit.
  const bool nothing_selected = sel_width <= 0 || sel_height <= 0;

  switch (run_mode) {
    case GIMP_RUN_NONINTERACTIVE:
      if (nparams != n_args) {
        values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
        gimp_drawable_detach(drawable);
        return;
      }
      lvals.mode = param[3].data.d_int32;
      lvals.threshold = CLAMP(param[4].data.d_int32, 0, 255);
      lvals.amount = param[5].data.d_int32;
      lvals.steps = param[6].data.d_int32;
      lvals.desaturate = flag(param[7]);
      lvals.invert = flag(param[8]);
      lvals.thinning = flag(param[9]);
      lvals.isolation = flag(param[10]);
      lvals.color = param[11].data.d_int32 != 0 ? 255 : 0;
      break;
    case GIMP_RUN_WITH_LAST_VALS:
      restore_settings();
      break;
    case GIMP_RUN_INTERACTIVE:
      restore_settings();
      if (nothing_selected || !fenwire_dialog(drawable)) {
        gimp_drawable_detach(drawable);
        return;
      }
      break;
    default:
      break;
  }

  fenwire(drawable);

  if (run_mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  if (run_mode == GIMP_RUN_INTERACTIVE) store_settings();

  values[0].data.d_status = GIMP_PDB_SUCCESS;
  gimp_drawable_detach(drawable);
}

void fenwire(GimpDrawable* drw) {
  if (sel_width <= 0 || sel_height <= 0) return;

  gimp_tile_cache_ntiles(2 * (drw->width / gimp_tile_width() + 1));

  const gboolean has_alpha = gimp_drawable_has_alpha(drw->drawable_id);
  const gboolean is_rgb = gimp_drawable_is_rgb(drw->drawable_id);
  const gboolean is_gray = gimp_drawable_is_gray(drw->drawable_id);
  const gint bpp = drw->bpp;
  const gint bytes = bpp - (has_alpha ? 1 : 0);

  const size_t row_bytes = static_cast<size_t>(sel_width) * bpp;
  guchar* block =
      static_cast<guchar*>(g_malloc(row_bytes * static_cast<size_t>(sel_height)));

  GimpPixelRgn src_rgn, dest_rgn;
  gimp_pixel_rgn_init(&src_rgn, drw, sel_x1, sel_y1, sel_width, sel_height,
                      FALSE, FALSE);
  gimp_pixel_rgn_init(&dest_rgn, drw, sel_x1, sel_y1, sel_width, sel_height,
                      TRUE, TRUE);

  in_row_bands(block, row_bytes, [&](guchar* rows, gint y, gint n) {
    gimp_pixel_rgn_get_rect(&src_rgn, rows, sel_x1, y, sel_width, n);
  });

  HostSink sink;
  apply_filter(block, 0, static_cast<size_t>(sel_width), 0,
               static_cast<size_t>(sel_height), bpp, bytes, is_gray, is_rgb,
               false, lvals, &sink);

  in_row_bands(block, row_bytes, [&](guchar* rows, gint y, gint n) {
    gimp_pixel_rgn_set_rect(&dest_rgn, rows, sel_x1, y, sel_width, n);
  });

  gimp_drawable_flush(drw);
  gimp_drawable_merge_shadow(drw->drawable_id, TRUE);
  gimp_drawable_update(drw->drawable_id, sel_x1, sel_y1, sel_width, sel_height);

  g_free(block);
}
