# The tool's sources, listed once for its own build and the CLI fuzz target.
set(FENWIRE_CLI_IO_SOURCES vips_start.cc vips_messages.cc loader_trust.cc
  memory_plan.cc decode.cc save.cc atomic_write.cc pnm_check.cc guard.cc
  resource_limits.cc png_write.cc)
set(FENWIRE_CLI_CORE_SOURCES options.cc process.cc batch.cc svg.cc
  vector_options.cc flatten.cc same_file.cc number.cc svg_colour.cc paper.cc plot.cc
  vector_save.cc)
