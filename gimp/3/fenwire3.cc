// Fenwire for GIMP 3: registration, run procedure and whole-selection
// processing. The rules live in gimp/common and the pixels go through the
// same engine as the GIMP 2.10 plug-in, in the same 8-bit layouts, so both
// hosts give the same image; this file only speaks libgimp 3.
#include "fenwire3.h"

#include <glib/gi18n.h>
#include <libgimp/gimpui.h>

#include <string>

#include "dialog3.h"
#include "help.h"
#include "host3.h"
#include "path3.h"
#include "preview3.h"
#include "procedure.h"
#include "processing.h"
#include "trace_job.h"

namespace gimp = fw::gimp;

namespace {

// Settings as the procedure config holds them.
fw::Settings settings_from_config(GimpProcedureConfig* config) {
  fw::Settings s;
  fenwire_settings_from_config(config, s.vals);
  gboolean automatic = FALSE;
  g_object_get(config, gimp::arg_name(gimp::kExtraArgs[0]), &s.despeckle,
               gimp::arg_name(gimp::kExtraArgs[1]), &s.prune,
               gimp::arg_name(gimp::kExtraArgs[2]), &automatic, nullptr);
  s.auto_threshold = automatic != FALSE;
  fenwire_photo_from_config(config, s);
  return s;
}

void settings_to_config(const fw::Settings& s, GimpProcedureConfig* config) {
  fenwire_settings_to_config(s.vals, config);
  g_object_set(config, gimp::arg_name(gimp::kExtraArgs[0]), s.despeckle,
               gimp::arg_name(gimp::kExtraArgs[1]), s.prune,
               gimp::arg_name(gimp::kExtraArgs[2]),
               s.auto_threshold ? TRUE : FALSE, nullptr);
  fenwire_photo_to_config(s, config);
}

// GIMP refuses to write into a layer whose pixels are locked, or that sits
// in a group whose pixels are locked; a mask goes with its layer.
bool pixels_locked(GimpDrawable* drawable) {
  GimpItem* item = GIMP_ITEM(drawable);
  if (gimp_item_get_lock_content(item)) return true;
  if (GIMP_IS_LAYER_MASK(drawable)) {
    GimpLayer* layer = gimp_layer_from_mask(GIMP_LAYER_MASK(drawable));
    if (layer == nullptr) return false;
    item = GIMP_ITEM(layer);
  }
  for (; item != nullptr; item = gimp_item_get_parent(item))
    if (gimp_item_get_lock_content(item)) return true;
  return false;
}

// The selection's rows through GEGL.
struct BufferIo final : FenwireReader {
  GeglBuffer* dest = nullptr;
  void write(const uint8_t* rows, size_t r, size_t n) override {
    const GeglRectangle rect = {x, y + static_cast<gint>(r), width,
                                static_cast<gint>(n)};
    gegl_buffer_set(dest, &rect, 0, format, rows, row_bytes);
  }
};

class Run3 final : public gimp::RunHost {
 public:
  Run3(GimpDrawable* d, GimpProcedureConfig* config)
      : drawable_(d), config_(config) {}

  bool is_rgb_or_gray() override {
    return gimp_drawable_is_rgb(drawable_) || gimp_drawable_is_gray(drawable_);
  }
  bool pixels_writable() override {
    return !gimp_item_is_group(GIMP_ITEM(drawable_)) &&
           !pixels_locked(drawable_);
  }
  bool selection_empty() override {
    gint x, y, w, h;
    return !gimp_drawable_mask_intersect(drawable_, &x, &y, &w, &h);
  }
  // The config holds the last values stored after an interactive run
  // (defaults before the first one); GIMP keeps them.
  void restore(fw::Settings& s) override { s = settings_from_config(config_); }
  void store(const fw::Settings& s) override {
    settings_to_config(s, config_);
  }
  bool display_available() override { return fenwire_display_available(); }
  bool dialog(fw::Settings& s) override {
    gimp_ui_init(gimp::kBinary3);
    // A dialog that fails to build ends as a cancelled one, with the reason.
    bool ok = false;
    std::string why;
    if (!fenwire_guarded("dialog", [&] { ok = fenwire_dialog(drawable_, s); }, &why))
      g_message("Fenwire: %s", why.c_str());
    return ok;
  }
  bool process(const fw::Settings& s, std::string& message) override;
  void flush_displays() override { gimp_displays_flush(); }
  const char* translate(const char* msgid) override {
    return fenwire_translate(msgid);
  }

 private:
  GimpDrawable* drawable_;
  GimpProcedureConfig* config_;
};

// Filters the selection's bounding box in one block and merges it back as
// one undo step.
bool Run3::process(const fw::Settings& s, std::string& message) {
  gint x, y, w, h;
  if (!gimp_drawable_mask_intersect(drawable_, &x, &y, &w, &h)) return true;

  BufferIo io;
  const gimp::BlockJob job = fenwire_block_job(drawable_, x, y, w, h, io);
  io.src = gimp_drawable_get_buffer(drawable_);
  io.dest = gimp_drawable_get_shadow_buffer(drawable_);
  FenwireProgress out;
  gimp::ProgressSink sink(out, &fenwire_translate);
  const bool done = gimp::process_block(
      job, io, s, &sink, _(gimp::out_of_memory_format()), message);
  g_object_unref(io.src);
  if (done) gegl_buffer_flush(io.dest);
  g_object_unref(io.dest);
  if (!done) return false;

  gimp_progress_update(1.0);
  gimp_drawable_merge_shadow(drawable_, TRUE);
  gimp_drawable_update(drawable_, x, y, w, h);
  return true;
}

GimpValueArray* fenwire_run(GimpProcedure* procedure, GimpRunMode run_mode,
                            GimpImage* /*image*/, GimpDrawable** drawables,
                            GimpProcedureConfig* config, gpointer /*data*/) {
  gegl_init(nullptr, nullptr);
  if (GimpValueArray* refusal = fenwire_check_one_drawable(procedure, drawables))
    return refusal;

  Run3 host(drawables[0], config);
  const fw::Settings args = settings_from_config(config);
  fw::Settings s;
  const gimp::RunResult r =
      gimp::run(static_cast<gimp::RunMode>(run_mode), &args, host, s);

  return fenwire_return(procedure, fenwire_status(r.status), r.message.c_str());
}

}  // namespace

G_DEFINE_TYPE(Fenwire, fenwire, GIMP_TYPE_PLUG_IN)

// Fenwire's own help domain, the folder beside this executable: the
// dialogs' help ids resolve there instead of in GIMP's manual.
static void fenwire_register_help(GimpPlugIn* plug_in) {
  const std::string folder = gimp::help_folder(gimp_get_progname());
  if (folder.empty()) return;
  GFile* dir = g_file_new_for_path(folder.c_str());
  gimp_plug_in_set_help_domain(plug_in, gimp::kHelpDomain, dir);
  g_object_unref(dir);
}

static GList* fenwire_query_procedures(GimpPlugIn* plug_in) {
  fenwire_register_help(plug_in);
  return g_list_append(g_list_append(nullptr, g_strdup(gimp::kProcedure3)),
                       g_strdup(gimp::kPathProcedure));
}

// Texts come from the GIMP 2.10 plug-in's domain, bound to GIMP's locale
// directory; GIMP's own per-plug-in catalogue scheme is not used.
static gboolean fenwire_set_i18n(GimpPlugIn* /*plug_in*/, const gchar* /*name*/,
                                 gchar** /*domain*/, gchar** /*catalog_dir*/) {
  bindtextdomain(gimp::kTextDomain, gimp_locale_directory());
  bind_textdomain_codeset(gimp::kTextDomain, "UTF-8");
  textdomain(gimp::kTextDomain);
  return FALSE;
}

static GimpProcedure* fenwire_create_procedure(GimpPlugIn* plug_in,
                                               const gchar* name) {
  if (g_strcmp0(name, gimp::kPathProcedure) == 0)
    return fenwire_path_procedure(plug_in);
  if (g_strcmp0(name, gimp::kProcedure3) != 0) return nullptr;

  GimpProcedure* p = fenwire_new_procedure(plug_in, name, fenwire_run,
                                           gimp::kMenuLabel, gimp::kBlurb,
                                           gimp::kHelp);
  // The clean-up stages, after them: scripts that pass only the nine get
  // the defaults, which leave the result as it always was.
  for (const gimp::ExtraArg& a : gimp::kExtraArgs)
    fenwire_add_extra_argument(p, a);
  // The photo stages, the line colour and the local radius after those: off
  // by default for the same reason.
  fenwire_add_photo_arguments(p);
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
