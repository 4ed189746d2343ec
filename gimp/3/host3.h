// What the GIMP 3 filter, path procedure and dialog all speak to libgimp 3:
// the 8-bit layouts, the procedures' arguments, the progress bar, the
// selection's pixel rows and the return values.
#pragma once

#include <libgimp/gimp.h>

#include "fenwire/engine.h"
#include "procedure.h"
#include "processing.h"

// The 8-bit non-linear format a GIMP 2.10 plug-in would have been handed
// for this drawable: gray, gray+alpha, RGB or RGBA.
const Babl* fenwire_format(GimpDrawable* drawable);
fw::Layout fenwire_layout(GimpDrawable* drawable);

// The filter's and the path's catalogue lookup, progress bar and return
// values (the message as the error when there is one).
const char* fenwire_translate(const char* msgid);
struct FenwireProgress final : fw::gimp::ProgressOut {
  void start(const char* t) override { gimp_progress_init(t); }
  void update(double fraction) override { gimp_progress_update(fraction); }
  void message(const char* t) override { g_message("%s", t); }
};
GimpValueArray* fenwire_return(GimpProcedure* procedure,
                               GimpPDBStatusType status,
                               const char* message = nullptr);
// GIMP's status for a run's.
GimpPDBStatusType fenwire_status(fw::gimp::Status status);

// A calling error unless the procedure was given exactly one drawable.
GimpValueArray* fenwire_check_one_drawable(GimpProcedure* procedure,
                                           GimpDrawable** drawables);

// An image procedure on the drawable's RGB and gray types, in the filter's
// menu, with the filter's nine settings as its first arguments.
GimpProcedure* fenwire_new_procedure(GimpPlugIn* plug_in, const gchar* name,
                                     GimpRunImageFunc run, const char* menu_label,
                                     const char* blurb, const char* help);
// One of the clean-up arguments the filter takes after the nine.
void fenwire_add_extra_argument(GimpProcedure* procedure,
                                const fw::gimp::ExtraArg& a);
// The photo stages' arguments (fw::gimp::kPhotoArgs), then the line colour
// and the local radius (fw::gimp::kLateArgs), appended in order.
void fenwire_add_photo_arguments(GimpProcedure* procedure);
// The photo stages, line colour and local radius as a procedure config
// holds them, and back.
void fenwire_photo_from_config(GimpProcedureConfig* config, fw::Settings& s);
void fenwire_photo_to_config(const fw::Settings& s, GimpProcedureConfig* config);
// The nine settings as a procedure config holds them, and back.
void fenwire_settings_from_config(GimpProcedureConfig* config, LineVals& vals);
void fenwire_settings_to_config(const LineVals& vals, GimpProcedureConfig* config);

// The selection's rows read through GEGL in fenwire_format; writes nothing.
struct FenwireReader : fw::gimp::PixelIo {
  GeglBuffer* src = nullptr;
  const Babl* format = nullptr;
  gint x = 0, y = 0, width = 0, row_bytes = 0;
  void read(uint8_t* rows, size_t r, size_t n) override;
  void write(const uint8_t*, size_t, size_t) override {}
};
// The block job for the w x h area at x, y of `drawable`, with `io` set up
// to read it (all but its buffer).
fw::gimp::BlockJob fenwire_block_job(GimpDrawable* drawable, gint x, gint y,
                                     gint w, gint h, FenwireReader& io);
