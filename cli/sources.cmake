# The tool's sources, listed once for its own build and the CLI fuzz target.
set(FENWIRE_CLI_IO_SOURCES image_io.cc pnm_check.cc guard.cc resource_limits.cc
  png_write.cc)
set(FENWIRE_CLI_CORE_SOURCES options.cc process.cc batch.cc svg.cc
  vector_options.cc)
