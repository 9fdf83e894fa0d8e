// Makes a drawing surface that writes a file at a path.
#include <cairo/cairo-pdf.h>

cairo_surface_t* plantedPdfSurface(const char* path) { return cairo_pdf_surface_create(path, 100, 100); }
