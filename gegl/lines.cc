// Fenwire as the GEGL operation fenwire:lines, for the gegl tool, GIMP 2.10's
// GEGL Operation tool and GIMP 3's non-destructive filters. The properties
// come from the engine's table, the pixels go through fw::process on the
// whole input in 8-bit non-linear gray or RGB, as the input has them.
#include <gegl-plugin.h>
#include <glib/gi18n.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "fenwire/engine.h"
#include "fenwire/params.h"

namespace {

const char* tr(const char* msgid) {
  // The plug-ins' text domain, so one catalogue serves every host.
  return msgid ? dgettext(fw::kTextDomain, msgid) : nullptr;
}

// GEGL hosts show labels without mnemonics or trailing colons:
// "_Threshold:" becomes "Threshold". Kept for the life of the process, as
// the type system keeps the texts it is given. GLib's own strings, so that
// nothing here can throw out of class_init.
const char* plain_label(const char* msgid) {
  GString* s = g_string_new(nullptr);
  for (const char* p = tr(msgid); *p; ++p)
    if (*p != '_') g_string_append_c(s, *p);
  while (s->len > 0 && (s->str[s->len - 1] == ':' || s->str[s->len - 1] == ' '))
    g_string_truncate(s, s->len - 1);
  const char* interned = g_intern_string(s->str);
  g_string_free(s, TRUE);
  return interned;
}

enum Target { kTargetWhite = 0, kTargetBlack = 1 };

const char kMenuLabel[] = N_("Fenwire (live)...");

// The last result of a node without a cache (see choose_cache), so that
// the tool's chunked reads make it once: cleared whenever GEGL invalidates
// the node, where GEGL would clear its own cache. A failed run is kept
// too, so that it is reported once.
// GLib's mutex, which cannot throw: it is also taken in a signal handler
// called from GEGL.
struct Hold {
  explicit Hold(GMutex* m) : mutex(m) { g_mutex_lock(mutex); }
  ~Hold() { g_mutex_unlock(mutex); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  GMutex* mutex;
};

struct Memo {
  Memo() { g_mutex_init(&lock); }
  ~Memo() { g_mutex_clear(&lock); }
  Memo(const Memo&) = delete;
  Memo& operator=(const Memo&) = delete;

  GMutex lock;
  bool valid = false;
  bool failed = false;
  GeglRectangle rect = {0, 0, 0, 0};
  const Babl* format = nullptr;
  std::vector<uint8_t> pixels;

  void clear() noexcept {
    Hold hold(&lock);
    valid = failed = false;
    std::vector<uint8_t>().swap(pixels);
  }
};

struct Lines {
  GeglOperationFilter parent_instance;
  gint mode;
  gint threshold;
  gint amount;
  gint steps;
  gboolean desaturate;
  gboolean invert;
  gboolean thinning;
  gint target;
  gint despeckle;
  gint prune;
  gboolean auto_threshold;
  gint threshold_method;
  gint smooth;
  gboolean color_edges;
  gboolean nms;
  gint hysteresis;
  gboolean hysteresis_auto;
  gint min_length;
  gint local_radius;
  gint lines;
  gboolean cache_off;  // prepare() turned the node's cache off
  gboolean watching;   // the node's "invalidated" clears `memo`
  gboolean failed;     // the last process() failed: pass the input on
  Memo* memo;          // the result, while the node has no cache
};

struct LinesClass {
  GeglOperationFilterClass parent_class;
};

enum Prop {
  PROP_0,
  PROP_MODE,
  PROP_THRESHOLD,
  PROP_AMOUNT,
  PROP_STEPS,
  PROP_DESATURATE,
  PROP_INVERT,
  PROP_THINNING,
  PROP_TARGET,
  PROP_LINES,
  PROP_DESPECKLE,
  PROP_PRUNE,
  PROP_AUTO_THRESHOLD,
  PROP_THRESHOLD_METHOD,
  PROP_SMOOTH,
  PROP_COLOR_EDGES,
  PROP_NMS,
  PROP_HYSTERESIS,
  PROP_HYSTERESIS_AUTO,
  PROP_MIN_LENGTH,
  PROP_LOCAL_RADIUS,
};

// Numeric and boolean properties in the order the dialogs show them, with
// the table row that describes each.
struct FieldInfo {
  Prop prop;
  fw::ParamId param;
  size_t offset;
  bool boolean;
};
const FieldInfo kFields[] = {
    {PROP_THRESHOLD, fw::kParamThreshold, offsetof(Lines, threshold), false},
    {PROP_AMOUNT, fw::kParamAmount, offsetof(Lines, amount), false},
    {PROP_STEPS, fw::kParamSteps, offsetof(Lines, steps), false},
    {PROP_DESATURATE, fw::kParamDesaturate, offsetof(Lines, desaturate), true},
    {PROP_INVERT, fw::kParamInvert, offsetof(Lines, invert), true},
    {PROP_THINNING, fw::kParamThinning, offsetof(Lines, thinning), true},
    {PROP_DESPECKLE, fw::kParamDespeckle, offsetof(Lines, despeckle), false},
    {PROP_PRUNE, fw::kParamPrune, offsetof(Lines, prune), false},
    {PROP_AUTO_THRESHOLD, fw::kParamAutoThreshold,
     offsetof(Lines, auto_threshold), true},
    {PROP_SMOOTH, fw::kParamSmooth, offsetof(Lines, smooth), false},
    {PROP_COLOR_EDGES, fw::kParamColorEdges, offsetof(Lines, color_edges), true},
    {PROP_NMS, fw::kParamNms, offsetof(Lines, nms), true},
    {PROP_HYSTERESIS, fw::kParamHysteresis, offsetof(Lines, hysteresis), false},
    {PROP_HYSTERESIS_AUTO, fw::kParamHysteresisAuto,
     offsetof(Lines, hysteresis_auto), true},
    {PROP_MIN_LENGTH, fw::kParamMinLength, offsetof(Lines, min_length), false},
    {PROP_LOCAL_RADIUS, fw::kParamLocalRadius, offsetof(Lines, local_radius), false},
};

GType g_mode_type = 0;
GType g_target_type = 0;
GType g_method_type = 0;
GType g_lines_type = 0;

gint* field(GObject* object, size_t offset) {
  return reinterpret_cast<gint*>(reinterpret_cast<char*>(object) + offset);
}

const FieldInfo* find_field(guint prop) {
  for (const FieldInfo& f : kFields)
    if (f.prop == static_cast<Prop>(prop)) return &f;
  return nullptr;
}

void set_property(GObject* object, guint prop, const GValue* value,
                  GParamSpec* pspec) {
  Lines* self = reinterpret_cast<Lines*>(object);
  if (prop == PROP_MODE) {
    self->mode = g_value_get_enum(value);
  } else if (prop == PROP_TARGET) {
    self->target = g_value_get_enum(value);
  } else if (prop == PROP_THRESHOLD_METHOD) {
    self->threshold_method = g_value_get_enum(value);
  } else if (prop == PROP_LINES) {
    self->lines = g_value_get_enum(value);
  } else if (const FieldInfo* f = find_field(prop)) {
    *field(object, f->offset) =
        f->boolean ? g_value_get_boolean(value) : g_value_get_int(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop, pspec);
  }
}

void get_property(GObject* object, guint prop, GValue* value,
                  GParamSpec* pspec) {
  Lines* self = reinterpret_cast<Lines*>(object);
  if (prop == PROP_MODE) {
    g_value_set_enum(value, self->mode);
  } else if (prop == PROP_TARGET) {
    g_value_set_enum(value, self->target);
  } else if (prop == PROP_THRESHOLD_METHOD) {
    g_value_set_enum(value, self->threshold_method);
  } else if (prop == PROP_LINES) {
    g_value_set_enum(value, self->lines);
  } else if (const FieldInfo* f = find_field(prop)) {
    if (f->boolean)
      g_value_set_boolean(value, *field(object, f->offset));
    else
      g_value_set_int(value, *field(object, f->offset));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop, pspec);
  }
}

fw::Settings settings_of(const Lines* self) {
  fw::Settings s;
  s.vals.mode = self->mode;
  s.vals.threshold = self->threshold;
  s.vals.amount = self->amount;
  s.vals.steps = self->steps;
  s.vals.desaturate = self->desaturate ? 1 : 0;
  s.vals.invert = self->invert ? 1 : 0;
  s.vals.thinning = self->thinning ? 1 : 0;
  s.vals.color = self->target == kTargetBlack ? 0 : 255;
  s.despeckle = self->despeckle;
  s.prune = self->prune;
  s.auto_threshold = self->auto_threshold != FALSE;
  s.threshold_method = self->threshold_method == 1   ? fw::ThresholdMethod::kEdge
                       : self->threshold_method == 2 ? fw::ThresholdMethod::kLocal
                                                     : fw::ThresholdMethod::kOtsu;
  s.local_radius = self->local_radius;
  s.lines = self->lines == 1   ? fw::LineColor::kWhite
            : self->lines == 2 ? fw::LineColor::kBlack
                               : fw::LineColor::kClassic;
  s.smooth = self->smooth;
  s.color_edges = self->color_edges != FALSE;
  s.nms = self->nms != FALSE;
  s.hysteresis = self->hysteresis;
  s.hysteresis_auto = self->hysteresis_auto != FALSE;
  s.min_length = self->min_length;
  return s;
}

void node_invalidated(GeglNode*, const GeglRectangle*, gpointer data) {
  Memo* memo = static_cast<Memo*>(data);
  memo->clear();
}

// A node outside any graph is held by its maker alone, and the gegl
// tool's chains ("gegl IN -o OUT -- fenwire:lines") make such nodes and
// never free them: the node's cache would still be alive at gegl_exit() and
// be reported as a leaked GeglBuffer. Such a node gets no cache; the
// operation keeps its one result itself (`memo`, plain memory) for the
// tool's chunked reads. Inside a graph (GIMP's filters, an XML file) GEGL's
// cache keeps it.
void choose_cache(GeglOperation* operation) {
  Lines* self = reinterpret_cast<Lines*>(operation);
  GeglNode* node = operation->node;
  if (node == nullptr || self->memo == nullptr) return;
  const bool loose = gegl_node_get_parent(node) == nullptr;
  GeglCachePolicy policy = GEGL_CACHE_POLICY_AUTO;
  g_object_get(node, "cache-policy", &policy, nullptr);
  if (loose && policy == GEGL_CACHE_POLICY_AUTO) {
    if (!self->watching) {
      // The node owns the operation, which owns the memo: the handler
      // cannot outlive either.
      g_signal_connect(node, "invalidated", G_CALLBACK(node_invalidated), self->memo);
      self->watching = TRUE;
    }
    g_object_set(node, "cache-policy", GEGL_CACHE_POLICY_NEVER, nullptr);
    self->cache_off = TRUE;
  } else if (!loose && self->cache_off && policy == GEGL_CACHE_POLICY_NEVER) {
    g_object_set(node, "cache-policy", GEGL_CACHE_POLICY_AUTO, nullptr);
    self->cache_off = FALSE;
    self->memo->clear();
  }
}

// Gray input stays gray (the engine's gray path), everything else is worked
// on as RGB; alpha is kept when the input has it. The input's own colour
// space is kept, so only the encoding changes on the way in and out.
void prepare(GeglOperation* operation) {
  const Babl* src = gegl_operation_get_source_format(operation, "input");
  const Babl* space = gegl_operation_get_source_space(operation, "input");
  bool gray = false, alpha = true;
  if (src != nullptr) {
    alpha = babl_format_has_alpha(src) != 0;
    const int colours = babl_format_get_n_components(src) - (alpha ? 1 : 0);
    gray = colours == 1 && !babl_format_is_palette(src);
  }
  const char* encoding = gray ? (alpha ? "Y'A u8" : "Y' u8")
                              : (alpha ? "R'G'B'A u8" : "R'G'B' u8");
  const Babl* format = babl_format_with_space(encoding, space);
  gegl_operation_set_format(operation, "input", format);
  gegl_operation_set_format(operation, "output", format);
  choose_cache(operation);
}

// The thinning and the automatic threshold look at the whole image, so any
// output pixel needs all of the input, and the result is made in one go.
GeglRectangle whole_input(GeglOperation* operation, const GeglRectangle* roi) {
  const GeglRectangle* in =
      gegl_operation_source_get_bounding_box(operation, "input");
  if (in == nullptr || gegl_rectangle_is_infinite_plane(in)) return *roi;
  return *in;
}

GeglRectangle get_required_for_output(GeglOperation* operation, const gchar*,
                                      const GeglRectangle* roi) {
  return whole_input(operation, roi);
}

GeglRectangle get_cached_region(GeglOperation* operation,
                                const GeglRectangle* roi) {
  return whole_input(operation, roi);
}

// A change anywhere may change every output pixel.
GeglRectangle get_invalidated_by_change(GeglOperation* operation, const gchar*,
                                        const GeglRectangle* roi) {
  return whole_input(operation, roi);
}

struct ProgressSink : fw::Sink {
  explicit ProgressSink(GeglOperation* op) : operation(op) {}
  void stage(const char* text) override {
    message = tr(text);
    gegl_operation_progress(operation, 0.0, const_cast<gchar*>(message));
  }
  void progress(double fraction) override {
    gegl_operation_progress(operation, fraction, const_cast<gchar*>(message));
  }
  GeglOperation* operation;
  const char* message = "";
};

// Test hook: FENWIRE_GEGL_FAULT=alloc or =error makes every run fail at
// the engine's call as a failed allocation or an unexpected exception
// would, so that hosts' handling of it can be checked without exhausting
// their memory.
void injected_fault() {
  const char* fault = std::getenv("FENWIRE_GEGL_FAULT");
  if (fault == nullptr) return;
  if (std::strcmp(fault, "alloc") == 0) throw std::bad_alloc();
  if (std::strcmp(fault, "error") == 0) throw std::runtime_error("injected fault");
}

// Bytes the process may still take under its address-space and data
// limits (ulimit -v, -d), or SIZE_MAX without one.
uint64_t memory_left() {
  uint64_t left = UINT64_MAX;
  unsigned long long pages[6] = {0, 0, 0, 0, 0, 0};
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return left;
  const int n = std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1],
                            &pages[2], &pages[3], &pages[4], &pages[5]);
  std::fclose(f);
  if (n != 6) return left;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const struct {
    int resource;
    uint64_t used;
  } limits[] = {{RLIMIT_AS, pages[0] * page}, {RLIMIT_DATA, pages[5] * page}};
  for (const auto& l : limits) {
    struct rlimit r {};
    if (getrlimit(l.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
    const uint64_t cap = static_cast<uint64_t>(r.rlim_cur);
    left = std::min(left, cap > l.used ? cap - l.used : 0);
  }
  return left;
}

// The whole run: the input's pixels, the engine, the output. Throws on
// failure (std::bad_alloc included); leaves `output` alone then.
void run(GeglOperation* operation, GeglBuffer* input, GeglBuffer* output,
         const GeglRectangle* roi, const Babl* format, int bpp) {
  Lines* self = reinterpret_cast<Lines*>(operation);
  const size_t stride = static_cast<size_t>(roi->width) * bpp;
  if (stride > static_cast<size_t>(std::numeric_limits<gint>::max()))
    throw std::length_error("rows too wide");
  // Refused up front when it cannot fit under the process's limits: the
  // pixels, the engine's bordered channel and its small buffers, with room
  // left for GEGL's own threads, which abort on a failed allocation.
  const uint64_t w = static_cast<uint64_t>(roi->width), h = static_cast<uint64_t>(roi->height);
  const uint64_t need = w * h * bpp + (w + 2) * (h + 2) + (96u << 20);
  if (need > memory_left()) throw std::bad_alloc();
  std::vector<uint8_t> pixels(stride * static_cast<size_t>(roi->height));
  gegl_buffer_get(input, roi, 1.0, format, pixels.data(),
                  static_cast<gint>(stride), GEGL_ABYSS_NONE);

  fw::ImageView view;
  view.data = pixels.data();
  view.width = static_cast<size_t>(roi->width);
  view.height = static_cast<size_t>(roi->height);
  view.stride = stride;
  // The engine numbers its layouts by bytes per pixel.
  view.layout = static_cast<fw::Layout>(bpp);

  ProgressSink sink(operation);
  fw::RunOptions options;
  options.sink = &sink;
  // As many threads as the host lets GEGL use; the result never depends on it.
  gint threads = 0;
  g_object_get(gegl_config(), "threads", &threads, nullptr);
  options.threads = threads > 0 ? threads : 0;

  injected_fault();
  const fw::RunResult result = fw::process(view, settings_of(self), options);
  if (result.out_of_memory) throw std::bad_alloc();
  if (!result.ok) throw std::runtime_error(result.error != nullptr ? result.error : "failed");
  gegl_buffer_set(output, roi, 0, format, pixels.data(), static_cast<gint>(stride));
  gegl_operation_progress(operation, 1.0, const_cast<gchar*>(""));
  if (self->cache_off) {
    Hold hold(&self->memo->lock);
    self->memo->valid = true;
    self->memo->failed = false;
    self->memo->rect = *roi;
    self->memo->format = format;
    self->memo->pixels = std::move(pixels);
  }
}

// Whatever goes wrong stays here: no exception may unwind through GEGL's C
// frames into its host (GIMP, with the user's unsaved work). A failed run
// says why once and sets `failed`; operation_process() then passes the
// input on.
gboolean process(GeglOperation* operation, GeglBuffer* input,
                 GeglBuffer* output, const GeglRectangle* roi, gint) {
  if (input == nullptr || output == nullptr || roi->width <= 0 ||
      roi->height <= 0)
    return TRUE;
  Lines* self = reinterpret_cast<Lines*>(operation);
  const Babl* format = gegl_operation_get_format(operation, "output");
  const int bpp = babl_format_get_bytes_per_pixel(format);
  if (self->cache_off) {
    Hold hold(&self->memo->lock);
    const Memo& m = *self->memo;
    if ((m.valid || m.failed) && m.format == format && gegl_rectangle_equal(&m.rect, roi)) {
      if (m.failed)
        self->failed = TRUE;
      else
        gegl_buffer_set(output, roi, 0, format, m.pixels.data(), roi->width * bpp);
      return TRUE;
    }
  }
  const char* why = nullptr;
  char what[160];
  if (bpp < 1 || bpp > 4) {
    g_snprintf(what, sizeof what, "unexpected pixel format %s", babl_get_name(format));
    why = what;
  } else {
    try {
      run(operation, input, output, roi, format, bpp);
      return TRUE;
    } catch (const std::bad_alloc&) {
      g_snprintf(what, sizeof what, "not enough memory for %dx%d pixels", roi->width,
                 roi->height);
    } catch (const std::length_error&) {
      g_snprintf(what, sizeof what, "not enough memory for %dx%d pixels", roi->width,
                 roi->height);
    } catch (const std::exception& e) {
      g_snprintf(what, sizeof what, "%s", e.what());
    } catch (...) {
      g_snprintf(what, sizeof what, "unexpected error");
    }
    why = what;
  }
  g_warning("fenwire:lines: %s; the image is passed through unchanged", why);
  self->failed = TRUE;
  if (self->cache_off) {
    Hold hold(&self->memo->lock);
    self->memo->failed = true;
    self->memo->valid = false;
    self->memo->rect = *roi;
    self->memo->format = format;
    std::vector<uint8_t>().swap(self->memo->pixels);
  }
  return TRUE;
}

GeglOperationClass* g_filter_class = nullptr;

// A failed run's output is the input buffer itself, as GEGL's own
// pass-through operations give it: no copy, so that a run refused for
// want of memory does not make GEGL need a second image's worth.
gboolean operation_process(GeglOperation* operation, GeglOperationContext* context,
                           const gchar* output_pad, const GeglRectangle* roi, gint level) {
  Lines* self = reinterpret_cast<Lines*>(operation);
  self->failed = FALSE;
  const gboolean ok = g_filter_class->process(operation, context, output_pad, roi, level);
  if (!self->failed) return ok;
  self->failed = FALSE;
  GObject* input = gegl_operation_context_get_object(context, "input");
  if (input == nullptr) return ok;
  gegl_operation_context_take_object(context, "output", G_OBJECT(g_object_ref(input)));
  return TRUE;
}

GType register_enum(GTypeModule* module, const char* name,
                    const GEnumValue* entries, size_t n) {
  // The type system keeps the array: it lives as long as the process.
  GEnumValue* values = g_new0(GEnumValue, n + 1);
  std::memcpy(values, entries, n * sizeof(GEnumValue));
  return g_type_module_register_enum(module, name, values);
}

void register_enums(GTypeModule* module) {
  GEnumValue modes[fw::kOperatorCount];
  for (int i = 0; i < fw::kOperatorCount; ++i) {
    const fw::OperatorInfo& op = fw::kOperators[i];
    modes[i] = {op.mode, plain_label(op.label), op.name};
  }
  g_mode_type = register_enum(module, "FenwireLinesMode", modes,
                              fw::kOperatorCount);

  // Property order white, black; the table has them as black, white.
  GEnumValue targets[2];
  for (const fw::TargetInfo& t : fw::kTargets) {
    const gint value = t.color == 255 ? kTargetWhite : kTargetBlack;
    targets[value] = {value, plain_label(t.label), t.name};
  }
  g_target_type = register_enum(module, "FenwireLinesTarget", targets, 2);

  GEnumValue methods[3];
  for (const fw::ChoiceInfo& m : fw::kThresholdMethods)
    methods[m.value] = {m.value, plain_label(m.label), m.name};
  g_method_type = register_enum(module, "FenwireLinesThresholdMethod", methods, 3);

  GEnumValue lines[3];
  for (const fw::ChoiceInfo& l : fw::kLineColors)
    lines[l.value] = {l.value, plain_label(l.label), l.name};
  g_lines_type = register_enum(module, "FenwireLinesLineColor", lines, 3);
}

const GParamFlags kFlags = static_cast<GParamFlags>(
    G_PARAM_READWRITE | G_PARAM_CONSTRUCT | GEGL_PARAM_PAD_INPUT);

GParamSpec* int_spec(const fw::ParamInfo& p) {
  constexpr int64_t kMax = std::numeric_limits<gint>::max();
  GParamSpec* spec = gegl_param_spec_int(
      p.name, plain_label(p.label), tr(p.tip), static_cast<gint>(p.min),
      static_cast<gint>(p.max > kMax ? kMax : p.max), static_cast<gint>(p.def),
      static_cast<gint>(p.ui_min), static_cast<gint>(p.ui_max), 1.0, kFlags);
  gegl_param_spec_int_set_steps(GEGL_PARAM_SPEC_INT(spec), 1, 10);
  return spec;
}

GObjectClass* g_parent_class = nullptr;

void instance_init(GTypeInstance* instance, gpointer) {
  // Without it the node simply keeps GEGL's cache.
  reinterpret_cast<Lines*>(instance)->memo = new (std::nothrow) Memo;
}

void finalize(GObject* object) {
  Lines* self = reinterpret_cast<Lines*>(object);
  delete self->memo;
  self->memo = nullptr;
  g_parent_class->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GeglOperationClass* operation_class = GEGL_OPERATION_CLASS(klass);
  GeglOperationFilterClass* filter_class = GEGL_OPERATION_FILTER_CLASS(klass);

  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  g_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));

  const LineVals defaults;
  g_object_class_install_property(
      object_class, PROP_MODE,
      gegl_param_spec_enum("mode", plain_label(fw::kModeLabel),
                           tr(fw::kModeTip), g_mode_type, defaults.mode,
                           kFlags));
  for (const FieldInfo& f : kFields) {
    const fw::ParamInfo& p = fw::kParams[f.param];
    GParamSpec* spec =
        f.boolean ? g_param_spec_boolean(p.name, plain_label(p.label),
                                         tr(p.tip), p.def != 0, kFlags)
                  : int_spec(p);
    g_object_class_install_property(object_class, f.prop, spec);
    if (f.prop == PROP_THINNING)
      g_object_class_install_property(
          object_class, PROP_TARGET,
          gegl_param_spec_enum("target", plain_label(fw::kTargetLabel),
                               tr(fw::kTargetTip), g_target_type,
                               defaults.color == 0 ? kTargetBlack
                                                   : kTargetWhite,
                               kFlags));
    if (f.prop == PROP_THINNING)
      g_object_class_install_property(
          object_class, PROP_LINES,
          gegl_param_spec_enum("lines", plain_label(fw::kLineColorLabel),
                               tr(fw::kLineColors[0].tip), g_lines_type, 0, kFlags));
    if (f.prop == PROP_AUTO_THRESHOLD)
      g_object_class_install_property(
          object_class, PROP_THRESHOLD_METHOD,
          gegl_param_spec_enum("threshold-method", plain_label(fw::kThresholdMethodLabel),
                               tr(fw::kThresholdMethods[0].tip), g_method_type, 0, kFlags));
  }

  operation_class->prepare = prepare;
  operation_class->get_required_for_output = get_required_for_output;
  operation_class->get_cached_region = get_cached_region;
  operation_class->get_invalidated_by_change = get_invalidated_by_change;
  // One call on the whole image: GEGL must not split it among its threads.
  operation_class->threaded = FALSE;
  filter_class->process = process;
  g_filter_class = GEGL_OPERATION_CLASS(g_type_class_peek_parent(klass));
  operation_class->process = operation_process;

  gegl_operation_class_set_keys(
      operation_class, "name", "fenwire:lines", "title",
      tr(fw::kTitle), "categories", "edge-detect",
      "description", tr(fw::kBlurb),
      // GIMP 3 lists the operation in its menus from these two: beside the
      // plug-in's "Fenwire...", opening GIMP's own filter dialog, whose
      // result stays in the layer's filter stack.
      "gimp:menu-path", "<Image>/Filters/Edge-Detect", "gimp:menu-label",
      tr(kMenuLabel), nullptr);
}

void class_finalize(gpointer, gpointer) {}


const GeglModuleInfo kModuleInfo = {GEGL_MODULE_ABI_VERSION};

}  // namespace

extern "C" {

G_MODULE_EXPORT const GeglModuleInfo* gegl_module_query(GTypeModule*) {
  return &kModuleInfo;
}

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule* module) {
  register_enums(module);
  const GTypeInfo info = {
      sizeof(LinesClass), nullptr, nullptr, class_init, class_finalize,
      nullptr,            sizeof(Lines), 0, instance_init, nullptr,
  };
  g_type_module_register_type(
      module, GEGL_TYPE_OPERATION_FILTER, "FenwireLines", &info,
      static_cast<GTypeFlags>(0));
  return TRUE;
}

}  // extern "C"
