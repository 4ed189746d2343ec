// Fenwire as the GEGL operation fenwire:lines, for the gegl tool, GIMP 2.10's
// GEGL Operation tool and GIMP 3's non-destructive filters. The properties
// come from the engine's table, the pixels go through fw::process on the
// whole input in 8-bit non-linear gray or RGB, as the input has them.
#include <gegl-plugin.h>
#include <glib/gi18n.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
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
// the type system keeps the texts it is given.
const char* plain_label(const char* msgid) {
  std::string s;
  for (const char* p = tr(msgid); *p; ++p)
    if (*p != '_') s += *p;
  while (!s.empty() && (s.back() == ':' || s.back() == ' ')) s.pop_back();
  return g_intern_string(s.c_str());
}

enum Target { kTargetWhite = 0, kTargetBlack = 1 };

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

// A node outside any graph is held by its maker alone, and the gegl
// tool's chains ("gegl IN -o OUT -- fenwire:lines") make such nodes and
// never free them: the node's cache would still be alive at gegl_exit() and
// be reported as a leaked GeglBuffer. Such a node gets no cache. That costs
// nothing there, since the tool's writers ask for the whole image at once;
// inside a graph (GIMP's filters) the cache keeps the one result for every
// tile asked for.
void choose_cache(GeglOperation* operation) {
  Lines* self = reinterpret_cast<Lines*>(operation);
  GeglNode* node = operation->node;
  if (node == nullptr) return;
  const bool loose = gegl_node_get_parent(node) == nullptr;
  GeglCachePolicy policy = GEGL_CACHE_POLICY_AUTO;
  g_object_get(node, "cache-policy", &policy, nullptr);
  if (loose && policy == GEGL_CACHE_POLICY_AUTO) {
    g_object_set(node, "cache-policy", GEGL_CACHE_POLICY_NEVER, nullptr);
    self->cache_off = TRUE;
  } else if (!loose && self->cache_off && policy == GEGL_CACHE_POLICY_NEVER) {
    g_object_set(node, "cache-policy", GEGL_CACHE_POLICY_AUTO, nullptr);
    self->cache_off = FALSE;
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
  gegl_operation_set_format(operation, "output", format);  choose_cache(operation);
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

gboolean process(GeglOperation* operation, GeglBuffer* input,
                 GeglBuffer* output, const GeglRectangle* roi, gint) {
  if (input == nullptr || output == nullptr || roi->width <= 0 ||
      roi->height <= 0)
    return TRUE;
  const Babl* format = gegl_operation_get_format(operation, "output");
  const int bpp = babl_format_get_bytes_per_pixel(format);
  if (bpp < 1 || bpp > 4) {
    g_warning("fenwire:lines: unexpected pixel format %s",
              babl_get_name(format));
    return FALSE;
  }
  const size_t stride = static_cast<size_t>(roi->width) * bpp;
  if (stride > static_cast<size_t>(std::numeric_limits<gint>::max())) {
    g_warning("fenwire:lines: rows of %d pixels are too wide", roi->width);
    return FALSE;
  }
  // Memory that cannot be had fails this operation, not the host: an
  // exception must not unwind through GEGL's C frames.
  const auto no_memory = [roi] {
    g_warning("fenwire:lines: not enough memory for %dx%d pixels", roi->width,
              roi->height);
    return FALSE;
  };
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(stride * static_cast<size_t>(roi->height));
  } catch (const std::bad_alloc&) {
    return no_memory();
  }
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

  const fw::RunResult result = fw::process(
      view, settings_of(reinterpret_cast<Lines*>(operation)), options);
  // A failed run leaves the output as GEGL gave it: nothing half done.
  if (result.out_of_memory) return no_memory();
  if (!result.ok) {
    g_warning("fenwire:lines: %s", result.error);
    return FALSE;
  }
  gegl_buffer_set(output, roi, 0, format, pixels.data(),
                  static_cast<gint>(stride));
  gegl_operation_progress(operation, 1.0, const_cast<gchar*>(""));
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

void class_init(gpointer klass, gpointer) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GeglOperationClass* operation_class = GEGL_OPERATION_CLASS(klass);
  GeglOperationFilterClass* filter_class = GEGL_OPERATION_FILTER_CLASS(klass);

  object_class->set_property = set_property;
  object_class->get_property = get_property;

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

  gegl_operation_class_set_keys(
      operation_class, "name", "fenwire:lines", "title",
      tr(fw::kTitle), "categories", "edge-detect",
      "description", tr(fw::kBlurb), nullptr);
}

void class_finalize(gpointer, gpointer) {}

void instance_init(GTypeInstance*, gpointer) {}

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
