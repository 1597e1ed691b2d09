/* stb_image, built once for the blob store's image sniffing (readers of the formats whose size
   the blob store reports; no file access). Third-party code: compiled without the project's
   warnings. JPEG and PNG sizes are read by image_header.cc instead, and PNM is left out: their
   readers here go out of bounds or overflow on crafted bytes. */
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_PSD
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_ONLY_PIC
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
