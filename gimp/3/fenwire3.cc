// Fenwire for GIMP 3: registration, run procedure and whole-selection
// processing. The pixels go through the same engine as the GIMP 2.10
// plug-in, in the same 8-bit layouts, so both hosts give the same image.
#include "fenwire3.h"

#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

#include <algorithm>

#include "engine.h"

#ifndef FENWIRE_AUTHOR
#define FENWIRE_AUTHOR "The Fenwire developers <fenwire@example.org>"
#endif
#ifndef FENWIRE_COPYRIGHT
#define FENWIRE_COPYRIGHT "The Fenwire developers"
#endif

// The GIMP 2.10 plug-in's text domain; the engine's message ids live there.
#define FENWIRE_TEXT_DOMAIN "-std-plug-ins"

namespace {

// Engine progress and guard messages, forwarded to the host.
struct HostSink final : EngineSink {
  void progress_init(const char* text) override { gimp_progress_init(_(text)); }
  void progress_update(double fraction) override {
    gimp_progress_update(fraction);
  }
  void message(const char* text, bool translatable) override {
    g_message("%s", translatable ? _(text) : text);
  }
};

// Settings as the procedure config holds them.
LineVals vals_from_config(GimpProcedureConfig* config) {
  LineVals v;
  g_object_get(config, "mode", &v.mode, "threshold", &v.threshold, "amount",
               &v.amount, "steps", &v.steps, "desaturate", &v.desaturate,
               "invert", &v.invert, "thinning", &v.thinning, "isolation",
               &v.isolation, "color", &v.color, nullptr);
  return v;
}

void vals_to_config(const LineVals& v, GimpProcedureConfig* config) {
  g_object_set(config, "mode", v.mode, "threshold", v.threshold, "amount",
               v.amount, "steps", v.steps, "desaturate", v.desaturate,
               "invert", v.invert, "thinning", v.thinning, "isolation",
               v.isolation, "color", v.color, nullptr);
}

// Scripts of the 2.10 plug-in may pass any integer: the threshold is
// clamped and every flag is read as zero / non-zero.
void normalise_script_vals(LineVals& v) {
  v.threshold = std::clamp<int32_t>(v.threshold, 0, 255);
  v.desaturate = v.desaturate != 0;
  v.invert = v.invert != 0;
  v.thinning = v.thinning != 0;
  v.isolation = v.isolation != 0;
  v.color = v.color != 0 ? 255 : 0;
}

// Filters the selection's bounding box of `drawable` in one block and
// merges it back as one undo step.
void fenwire_process(GimpDrawable* drawable, const LineVals& v) {
  gint x, y, w, h;
  if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) return;

  const Babl* format = fenwire_format(drawable);
  const int bpp = babl_format_get_bytes_per_pixel(format);
  const int bytes = bpp - (gimp_drawable_has_alpha(drawable) ? 1 : 0);
  const gboolean is_gray = gimp_drawable_is_gray(drawable);
  const gboolean is_rgb = gimp_drawable_is_rgb(drawable);

  const gsize row_bytes = static_cast<gsize>(w) * bpp;
  guchar* block = static_cast<guchar*>(g_malloc(row_bytes * h));
  // GEGL computes offsets into the caller's memory in int: move the block
  // in bands of rows (16 MiB each), so blocks past 2 GiB work too.
  const gint band = static_cast<gint>(std::max<gsize>(1, (gsize{1} << 24) / row_bytes));
  auto in_bands = [&](auto transfer) {
    for (gint r = 0; r < h; r += band) {
      const GeglRectangle rows = {x, y + r, w, std::min(band, h - r)};
      transfer(&rows, block + static_cast<gsize>(r) * row_bytes);
    }
  };

  GeglBuffer* src = gimp_drawable_get_buffer(drawable);
  in_bands([&](const GeglRectangle* rows, guchar* data) {
    gegl_buffer_get(src, rows, 1.0, format, data, static_cast<gint>(row_bytes),
                    GEGL_ABYSS_NONE);
  });
  g_object_unref(src);

  HostSink sink;
  apply_filter(block, 0, w, 0, h, bpp, bytes, is_gray, is_rgb, false, v,
               &sink);

  GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
  in_bands([&](const GeglRectangle* rows, guchar* data) {
    gegl_buffer_set(shadow, rows, 0, format, data, static_cast<gint>(row_bytes));
  });
  gegl_buffer_flush(shadow);
  g_object_unref(shadow);
  g_free(block);

  gimp_progress_update(1.0);
  gimp_drawable_merge_shadow(drawable, TRUE);
  gimp_drawable_update(drawable, x, y, w, h);
}

GimpValueArray* fenwire_run(GimpProcedure* procedure, GimpRunMode run_mode,
                            GimpImage* /*image*/, GimpDrawable** drawables,
                            GimpProcedureConfig* config, gpointer /*data*/) {
  gegl_init(nullptr, nullptr);

  if (gimp_core_object_array_get_length(reinterpret_cast<GObject**>(drawables)) != 1) {
    GError* error = g_error_new(GIMP_PLUG_IN_ERROR, 0,
                                _("Procedure '%s' only works with one drawable."),
                                PLUG_IN_PROC);
    return gimp_procedure_new_return_values(procedure, GIMP_PDB_CALLING_ERROR,
                                            error);
  }
  GimpDrawable* drawable = drawables[0];
  if (!gimp_drawable_is_rgb(drawable) && !gimp_drawable_is_gray(drawable))
    return gimp_procedure_new_return_values(
        procedure, GIMP_PDB_EXECUTION_ERROR, nullptr);
  // GIMP refuses to merge into a layer group or a drawable whose pixels are
  // locked; say so rather than report a change that never happened.
  if (gimp_item_is_group(GIMP_ITEM(drawable)) ||
      gimp_item_get_lock_content(GIMP_ITEM(drawable)))
    return gimp_procedure_new_return_values(
        procedure, GIMP_PDB_EXECUTION_ERROR, nullptr);

  // A selection that misses the drawable leaves nothing to edit.
  gint sx, sy, sw, sh;
  const bool nothing_selected =
      !gimp_drawable_mask_intersect(drawable, &sx, &sy, &sw, &sh);

  // The config holds the arguments (non-interactive) or the last values
  // stored after an interactive run (defaults before the first one).
  LineVals v = vals_from_config(config);
  switch (run_mode) {
    case GIMP_RUN_NONINTERACTIVE:
      normalise_script_vals(v);
      break;
    case GIMP_RUN_INTERACTIVE:
      gimp_ui_init(PLUG_IN_BINARY);
      // A cancelled dialog changes nothing, stores nothing and still
      // succeeds, as in GIMP 2.10; with nothing selected there is no dialog.
      if (nothing_selected || !fenwire_dialog(drawable, v))
        return gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS,
                                                nullptr);
      vals_to_config(v, config);
      break;
    default:
      break;
  }

  fenwire_process(drawable, v);

  if (run_mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  return gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
}

}  // namespace

const Babl* fenwire_format(GimpDrawable* drawable) {
  const bool alpha = gimp_drawable_has_alpha(drawable);
  if (gimp_drawable_is_rgb(drawable))
    return babl_format(alpha ? "R'G'B'A u8" : "R'G'B' u8");
  return babl_format(alpha ? "Y'A u8" : "Y' u8");
}

// The GimpPlugIn subclass.
struct Fenwire {
  GimpPlugIn parent_instance;
};
struct FenwireClass {
  GimpPlugInClass parent_class;
};

#define FENWIRE_TYPE (fenwire_get_type())
G_DEFINE_TYPE(Fenwire, fenwire, GIMP_TYPE_PLUG_IN)

static GList* fenwire_query_procedures(GimpPlugIn* /*plug_in*/) {
  return g_list_append(nullptr, g_strdup(PLUG_IN_PROC));
}

// Texts come from the GIMP 2.10 plug-in's domain, bound to GIMP's locale
// directory; GIMP's own per-plug-in catalogue scheme is not used.
static gboolean fenwire_set_i18n(GimpPlugIn* /*plug_in*/, const gchar* /*name*/,
                                 gchar** /*domain*/, gchar** /*catalog_dir*/) {
  bindtextdomain(FENWIRE_TEXT_DOMAIN, gimp_locale_directory());
  bind_textdomain_codeset(FENWIRE_TEXT_DOMAIN, "UTF-8");
  textdomain(FENWIRE_TEXT_DOMAIN);
  return FALSE;
}

static void add_int(GimpProcedure* p, const char* name, const char* nick,
                    const char* blurb, gint value) {
  // No range of its own: 2.10 scripts pass any 32-bit value and the run
  // procedure decides what it means.
  gimp_procedure_add_int_argument(p, name, nick, blurb, G_MININT32, G_MAXINT32,
                                  value, G_PARAM_READWRITE);
}

static GimpProcedure* fenwire_create_procedure(GimpPlugIn* plug_in,
                                               const gchar* name) {
  if (g_strcmp0(name, PLUG_IN_PROC) != 0) return nullptr;

  GimpProcedure* p = gimp_image_procedure_new(
      plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN, fenwire_run, nullptr, nullptr);
  gimp_procedure_set_image_types(p, "RGB*, GRAY*");
  gimp_procedure_set_sensitivity_mask(p, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
  gimp_procedure_set_menu_label(p, _("Fenwire..."));
  gimp_procedure_add_menu_path(p, "<Image>/Filters/Edge-Detect");
  gimp_procedure_set_documentation(p, _("Convert image into fenwire image"),
                                   _("Convert image into fenwire image"),
                                   name);
  gimp_procedure_set_attribution(p, FENWIRE_AUTHOR, FENWIRE_COPYRIGHT,
                                 "v2.0 Mar 2004");

  const LineVals d;
  add_int(p, "mode", "Mode", "Edge detect mode", d.mode);
  add_int(p, "threshold", "Threshold", "Threshold (0 <= threshold <= 255)",
          d.threshold);
  add_int(p, "amount", "Amount", "Amount fot Edge detect", d.amount);
  add_int(p, "steps", "Steps", "Number of Steps for thinning", d.steps);
  add_int(p, "desaturate", "Desaturate", "Desaturete all color channel",
          d.desaturate);
  add_int(p, "invert", "Invert", "Invert Image", d.invert);
  add_int(p, "thinning", "Thinning", "Apply Thinning filter", d.thinning);
  add_int(p, "isolation", "Isolation", "Remove isolation points", d.isolation);
  add_int(p, "color", "Color", "Color mode for line detection (0 or 255)",
          d.color);
  return p;
}

static void fenwire_class_init(FenwireClass* klass) {
  GimpPlugInClass* plug_in_class = GIMP_PLUG_IN_CLASS(klass);
  plug_in_class->query_procedures = fenwire_query_procedures;
  plug_in_class->create_procedure = fenwire_create_procedure;
  plug_in_class->set_i18n = fenwire_set_i18n;
}

static void fenwire_init(Fenwire* /*self*/) {}

GIMP_MAIN(FENWIRE_TYPE)
