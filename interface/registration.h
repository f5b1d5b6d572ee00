/* The registration record carried inside a module file, read by the host before it loads the
 * module.
 *
 * An ELF module holds it in the section named REGISTRATION_SECTION_NAME: a resource directory,
 * then the resources it lists. All integers are little-endian; offsets count from the start of
 * the section.
 *
 *   ResourceDirectoryHeader                       magic "ZRRS", version 1, entry count
 *   ResourceDirectoryEntry [entryCount]           type, id, language, offset, size
 *   resource bytes ...
 *
 * A property list resource (type RESOURCE_TYPE_PROPERTY_LIST) is:
 *
 *   uint32 propertyCount
 *   propertyCount times:  uint32 key, uint32 length, `length` value bytes, zero padding to 4
 *
 * Value forms: four-character codes and 32-bit integers are 4 bytes; 16-bit integers 2 bytes;
 * texts are their bytes and a terminating zero (length includes the zero).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REGISTRATION_SECTION_NAME ".zr_resources"

/* Four-character codes, first character in the lowest byte. */
#define REGISTRATION_FOURCC(a, b, c, d)                                                      \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))

#define RESOURCE_DIRECTORY_MAGIC REGISTRATION_FOURCC('Z', 'R', 'R', 'S')
#define RESOURCE_DIRECTORY_VERSION 1u
#define RESOURCE_TYPE_PROPERTY_LIST REGISTRATION_FOURCC('Z', 'R', 'P', 'L')
#define RESOURCE_LANGUAGE_NEUTRAL 0u
#define REGISTRATION_RESOURCE_ID 16000u

typedef struct ResourceDirectoryHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t entryCount;
} ResourceDirectoryHeader;

typedef struct ResourceDirectoryEntry {
  uint32_t type;
  uint32_t id;
  uint32_t language;
  uint32_t offset;
  uint32_t size;
} ResourceDirectoryEntry;

/* Property keys, in the order a registration record holds them. */
#define PROPERTY_KIND REGISTRATION_FOURCC('k', 'i', 'n', 'd')              /* four-char code */
#define PROPERTY_NAME REGISTRATION_FOURCC('n', 'a', 'm', 'e')              /* text */
#define PROPERTY_CATEGORY REGISTRATION_FOURCC('c', 'a', 't', 'g')          /* text */
#define PROPERTY_ENTRY_POINT_X64 REGISTRATION_FOURCC('e', 'x', '6', '4')   /* text */
#define PROPERTY_LIST_VERSION REGISTRATION_FOURCC('p', 'l', 'v', 'r')      /* 32-bit */
#define PROPERTY_INTERFACE_VERSION REGISTRATION_FOURCC('i', 'f', 'v', 'r') /* 32-bit */
#define PROPERTY_EFFECT_VERSION REGISTRATION_FOURCC('e', 'f', 'v', 'r')    /* 32-bit */
#define PROPERTY_INFO_FLAGS REGISTRATION_FOURCC('i', 'n', 'f', 'l')        /* 16-bit */
#define PROPERTY_OUT_FLAGS REGISTRATION_FOURCC('o', 'u', 't', '1')         /* 32-bit */
#define PROPERTY_OUT_FLAGS_2 REGISTRATION_FOURCC('o', 'u', 't', '2')       /* 32-bit */
#define PROPERTY_MATCH_NAME REGISTRATION_FOURCC('m', 't', 'c', 'h')        /* text */
#define PROPERTY_RESERVED_INFO REGISTRATION_FOURCC('r', 's', 'v', 'i')     /* 32-bit */

/* Value of PROPERTY_KIND for an effect. */
#define PROPERTY_KIND_EFFECT REGISTRATION_FOURCC('e', 'f', 'c', 't')

/* The versions this interface speaks. */
#define PROPERTY_LIST_FORMAT_VERSION 2u
#define EFFECT_INTERFACE_VERSION 13u

#ifdef __cplusplus
}
#endif
