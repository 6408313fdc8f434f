/* Symbol visibility of the public API. The library builds with hidden visibility by default. */
#ifndef VEXA_EXPORT_H
#define VEXA_EXPORT_H

#if defined(__GNUC__)
#define VEXA_API __attribute__((visibility("default")))
#else
#define VEXA_API
#endif

#endif
