/* The host's effect interface: records, callbacks, utilities and suites.
 *
 * This is the one contract that the Crop module and every host (fxhost included) compile against.
 * Plain C (C11 and C++), fixed-width types. All records are owned by the host; the effect only
 * uses them for the duration of the call that hands them over, except the global block handle.
 *
 * Pixels: four 8-bit channels, 4 bytes per pixel, alpha in byte 3 (the highest address).
 *   "bgra": bytes B, G, R, A in memory order.  "vuya": bytes V, U, Y, A in memory order.
 * Rectangles are half-open: left <= x < right, top <= y < bottom.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types ---------------------------------------------------------------------------- */

/* Signed 16.16 fixed point; 65536 is 1.0. */
typedef int32_t Fixed;

/* A point as two Fixed values, horizontal then vertical. */
typedef struct FixedPoint {
  Fixed x;
  Fixed y;
} FixedPoint;

/* A point in whole pixels, horizontal then vertical. */
typedef struct IntPoint {
  int32_t h;
  int32_t v;
} IntPoint;

/* A ratio: signed numerator, unsigned denominator. */
typedef struct Ratio {
  int32_t num;
  uint32_t den;
} Ratio;

/* Four-character code, first character in the lowest byte. */
typedef uint32_t PixelFormat;
#define PIXEL_FORMAT_BGRA ((PixelFormat)0x61726762u) /* "bgra" */
#define PIXEL_FORMAT_VUYA ((PixelFormat)0x61797576u) /* "vuya" */

/* A host memory handle: a pointer to the host's pointer to the block. Null means none. */
typedef void** Handle;

/* Opaque references the host hands out. */
typedef void* EffectRef;
typedef void* StringTableRef; /* before openStringTable: the StringTableDescriptor's address */
typedef void* DrawingRef;
typedef void* DrawSupplierRef;
typedef void* DrawSurfaceRef;
typedef void* DrawObjectRef; /* a pen or a path */
typedef void* DrawPenRef;
typedef void* DrawPathRef;

/* ---- Result codes, commands, flags ---------------------------------------------------------- */

enum {
  kResultOk = 0,
  kResultOutOfMemory = 4,
  kResultUnsupportedPixelFormat = 514,
  kResultSuiteUnavailable = 516,
};

/* First argument of EffectMain. */
enum {
  kCmdGlobalSetup = 1,
  kCmdGlobalTeardown = 3,
  kCmdParamSetup = 4,
  kCmdRender = 11,
  kCmdUpdateParamControls = 14,
  kCmdEvent = 15,
};

/* HostOutput.outFlags bits. */
enum {
  kOutFlagHostCapability = 0x40,    /* a capability bit of the host's flag word */
  kOutFlagShowErrorMessage = 0x100, /* returnMessage is shown to the user as an error */
  kOutFlagCustomUi = 0x8000,        /* draws its own UI in the composition view, takes events */
  kOutFlagSendUpdateParamsUi = 0x4000000, /* send command 14 when parameters change */
};

/* HostOutput.outFlags2 bits. */
enum {
  kOutFlag2Capability = 0x20,
};

/* Size of HostOutput.returnMessage in bytes, terminating zero included. */
#define RETURN_MESSAGE_SIZE 256

/* Size of ParamRecord.name in bytes: 31 characters and a terminating zero. */
#define PARAM_NAME_SIZE 32

/* ---- Pixel buffers ----------------------------------------------------------------------------
 */

/* A host image. Pixel (x, y) lies at data + y * rowBytes + 4 * x; y = 0 is the top row. */
typedef struct PixelBuffer {
  void* data;
  int32_t rowBytes; /* signed: negative walks up in memory */
  int32_t width;
  int32_t height;
} PixelBuffer;

/* ---- Parameters -------------------------------------------------------------------------------
 */

enum {
  kParamTypeLayer = 0,
  kParamTypeIntSlider = 1,
  kParamTypeFixedSlider = 2,
  kParamTypeCheckbox = 4,
};

/* ParamRecord.uiFlags bits. */
enum {
  kParamUiFlagDisabled = 32, /* greys the control out */
};

/* ParamRecord.changeFlags bits. */
enum {
  kParamChangeFlagChanged = 1,
};

/* FixedSliderDef.displayFlags bits. */
enum {
  kFixedSliderDisplayPercent = 1,
};

typedef struct IntSliderDef {
  int32_t value;
  int32_t validMin;
  int32_t validMax;
  int32_t sliderMin;
  int32_t sliderMax;
  int32_t defaultValue;
} IntSliderDef;

typedef struct FixedSliderDef {
  Fixed value;
  Fixed validMin;
  Fixed validMax;
  Fixed sliderMin;
  Fixed sliderMax;
  Fixed defaultValue;
  int16_t precision;    /* decimal places shown */
  int16_t displayFlags; /* kFixedSliderDisplayPercent */
} FixedSliderDef;

typedef struct CheckboxDef {
  int32_t value;             /* 0 off, anything else on */
  uint8_t defaultValue;      /* 0 off, 1 on */
  const char* checkboxLabel; /* text beside the box; the host copies it during addParam */
} CheckboxDef;

/* One parameter. At declaration paramId identifies it; in later commands the same word carries
 * changeFlags. For every kind but the layer, the current value is the first word of the kind's
 * definition, so `value` below reads it whatever the kind. */
typedef struct ParamRecord {
  union {
    int32_t paramId;
    int32_t changeFlags;
  };
  int32_t uiFlags;   /* kParamUiFlagDisabled */
  int32_t paramType; /* kParamType... */
  char name[PARAM_NAME_SIZE];
  int32_t flags;
  union {
    PixelBuffer layer; /* kParamTypeLayer: the input image */
    int32_t value;     /* every other kind: the current value */
    IntSliderDef intSlider;
    FixedSliderDef fixedSlider;
    CheckboxDef checkbox;
  } u;
} ParamRecord;

/* ---- String table -----------------------------------------------------------------------------
 */

/* 32 bytes on 64-bit hosts. The closing entry has a null text, -1, -1, 0. */
typedef struct StringTableEntry {
  const char* text; /* "$$$/key path=default text" */
  intptr_t word2;
  intptr_t word3;
  intptr_t word4;
} StringTableEntry;

typedef struct StringTableDescriptor {
  const char* name;
  intptr_t count; /* entries, the closing one included */
  const StringTableEntry* entries;
} StringTableDescriptor;

/* Second argument of openStringTable. */
#define STRING_TABLE_OPEN_KEY 4321

/* ---- Overlay UI registration ---------------------------------------------------------------- */

enum {
  kEventViewComposition = 1, /* bit of OverlayUiRegistration.eventViews */
};

typedef struct OverlayUiRegistration {
  int32_t reserved;
  int32_t eventViews; /* bit set of views whose events the effect takes */
  int32_t uiWidth;    /* sizes the host may use for the UI; 0 = none */
  int32_t uiHeight;
  int32_t reservedSizes[4];
} OverlayUiRegistration;

/* ---- Suites -----------------------------------------------------------------------------------
 */

/* Obtains a suite by name and version: writes the address of its function table into *suite, or
 * null. Every suite obtained is given back with the same name and version within the same call. */
typedef struct BasicSuite {
  int32_t (*acquireSuite)(const char* name, int32_t version, const void** suite);
  int32_t (*releaseSuite)(const char* name, int32_t version);
} BasicSuite;

typedef void (*ReservedSuiteFunction)(void);

#define PIXEL_FORMAT_SUITE_NAME "ZR Pixel Format Suite"
#define PIXEL_FORMAT_SUITE_VERSION 1
typedef struct PixelFormatSuite1 {
  int32_t (*declarePixelFormat)(EffectRef effectRef, PixelFormat format); /* 1st */
  int32_t (*clearPixelFormats)(EffectRef effectRef);                      /* 2nd */
  ReservedSuiteFunction reserved3;
  ReservedSuiteFunction reserved4;
  /* 5th: writes the buffer's pixel format into *format. */
  int32_t (*getPixelFormat)(const PixelBuffer* buffer, PixelFormat* format);
} PixelFormatSuite1;

enum {
  kBackgroundModeFrame = 2, /* the host hands over a frame to draw into */
};

#define BACKGROUND_FRAME_SUITE_NAME "ZR Background Frame Suite"
#define BACKGROUND_FRAME_SUITE_VERSION 1
typedef struct BackgroundFrameSuite1 {
  /* 1st: the host may hand the render a background frame of this format in this mode. */
  int32_t (*declareBackgroundMode)(EffectRef effectRef, int32_t backgroundMode, PixelFormat format);
  /* 2nd: writes the frame (or leaves null) and the mode it is offered in. */
  int32_t (*getBackgroundFrame)(EffectRef effectRef, PixelBuffer** frame, uint32_t* backgroundMode);
} BackgroundFrameSuite1;

#define PARAM_UTILS_SUITE_NAME "ZR Param Utils Suite"
#define PARAM_UTILS_SUITE_VERSION 2
typedef struct ParamUtilsSuite2 {
  /* 1st: shows parameter `index` as the record says; the record is read during the call only. */
  int32_t (*updateParamControl)(EffectRef effectRef, int32_t index, const ParamRecord* record);
} ParamUtilsSuite2;

/* The 2D drawing suites. The surface is addressed in window pixels as floats. */
typedef struct DrawColor {
  float red;
  float green;
  float blue;
  float alpha;
} DrawColor;

typedef struct DrawRect {
  float left;
  float top;
  float width;
  float height;
} DrawRect;

#define DRAW_SUITE_VERSION 1
#define DRAW_SUITE_NAME "SCRIBEX Draw Suite"
#define DRAW_SUPPLIER_SUITE_NAME "SCRIBEX Supplier Suite"
#define DRAW_SURFACE_SUITE_NAME "SCRIBEX Surface Suite"
#define DRAW_PATH_SUITE_NAME "SCRIBEX Path Suite"

typedef struct DrawSuite1 {
  int32_t (*getSupplier)(DrawingRef drawing, DrawSupplierRef* supplier); /* 1st */
  int32_t (*getSurface)(DrawingRef drawing, DrawSurfaceRef* surface);    /* 2nd */
} DrawSuite1;

typedef struct DrawSupplierSuite1 {
  /* 1st: a new pen; released with releaseObject. */
  int32_t (*createPen)(DrawSupplierRef supplier, const DrawColor* color, float width,
                       DrawPenRef* pen);
  ReservedSuiteFunction reserved2;
  ReservedSuiteFunction reserved3;
  ReservedSuiteFunction reserved4;
  ReservedSuiteFunction reserved5;
  ReservedSuiteFunction reserved6;
  /* 7th: a new, empty path; released with releaseObject. */
  int32_t (*createPath)(DrawSupplierRef supplier, DrawPathRef* path);
  ReservedSuiteFunction reserved8;
  ReservedSuiteFunction reserved9;
  ReservedSuiteFunction reserved10;
  ReservedSuiteFunction reserved11;
  ReservedSuiteFunction reserved12;
  int32_t (*releaseObject)(DrawObjectRef object); /* 13th: frees a pen or a path */
} DrawSupplierSuite1;

typedef struct DrawSurfaceSuite1 {
  int32_t (*pushState)(DrawSurfaceRef surface); /* 1st */
  int32_t (*popState)(DrawSurfaceRef surface);  /* 2nd */
  int32_t (*fillRect)(DrawSurfaceRef surface, const DrawColor* color,
                      const DrawRect* rect); /* 3rd */
  ReservedSuiteFunction reserved4;
  int32_t (*strokePath)(DrawSurfaceRef surface, DrawPenRef pen, DrawPathRef path); /* 5th */
} DrawSurfaceSuite1;

typedef struct DrawPathSuite1 {
  int32_t (*moveTo)(DrawPathRef path, float x, float y); /* 1st: starts a new figure */
  int32_t (*lineTo)(DrawPathRef path, float x, float y); /* 2nd: adds a straight segment */
} DrawPathSuite1;

/* ---- Host input and output --------------------------------------------------------------------
 */

typedef struct HostInput {
  EffectRef effectRef;

  /* Callbacks. */
  int32_t (*addParam)(EffectRef effectRef, int32_t index,
                      const ParamRecord* record); /* -1 appends */
  int32_t (*registerUi)(EffectRef effectRef, const OverlayUiRegistration* registration);
  /* *tableRef holds the descriptor's address on entry and the table on success; 0 = opened. */
  int32_t (*openStringTable)(StringTableRef* tableRef, int32_t key);
  /* A zero-terminated text owned by the host, valid until its next call. */
  const char* (*getString)(StringTableRef table, int32_t index, int32_t reserved1,
                           int32_t reserved2);
  int32_t (*closeStringTable)(StringTableRef* tableRef);

  /* Utilities. */
  Handle (*newHandle)(int64_t size); /* null when memory runs out */
  void (*disposeHandle)(Handle handle);
  /* printf-style into destination; never writes more than RETURN_MESSAGE_SIZE bytes. */
  void (*formatText)(char* destination, const char* format, ...);
  /* Copies text; destination must hold it (at most RETURN_MESSAGE_SIZE bytes are written). */
  void (*copyText)(char* destination, const char* text);

  const BasicSuite* basicSuite;

  int32_t currentTime;
  uint32_t timeScale;
  int32_t field; /* 0 whole frame; 1 buffers hold the even rows; other values the odd rows */
  int32_t width; /* the layer's size in full-resolution pixels */
  int32_t height;
  Ratio downsampleX; /* a field's halved vertical resolution is part of downsampleY */
  Ratio downsampleY;
  Ratio pixelAspect;
  Handle globalData;
  int32_t sourceOriginX; /* where the layer starts inside the input buffer */
  int32_t sourceOriginY;
} HostInput;

typedef struct HostOutput {
  uint32_t myVersion;
  Handle globalData;
  int32_t numParams;
  int32_t outFlags;
  int32_t outFlags2;
  char returnMessage[RETURN_MESSAGE_SIZE];
} HostOutput;

/* ---- Events ------------------------------------------------------------------------------------
 */

enum {
  kEventClick = 2,
  kEventDrag = 3,
  kEventDraw = 4,
  kEventAdjustCursor = 9,
};

enum {
  kWindowTypeComposition = 0,
  kWindowTypeLayer = 1,
  kWindowTypeFootage = 2,
};

/* EventInfo.modifiers bits. */
enum {
  kModifierShift = 0x200,
};

/* EventRecord.eventInFlags bits. */
enum {
  kEventInFlagDontDraw = 1,
};

/* EventRecord.eventOutFlags values. */
enum {
  kEventOutFlagHandled = 1,
};

/* EventInfo.setCursor codes. */
enum {
  kCursorDefault = 0,
  kCursorResizeHorizontal = 24,
  kCursorResizeDiagonalTopLeft = 25, /* top-left to bottom-right */
  kCursorResizeVertical = 26,
  kCursorResizeDiagonalTopRight = 27, /* top-right to bottom-left */
};

/* The view an event comes from. */
typedef struct ViewContext {
  int32_t windowType; /* kWindowType... */
  DrawingRef drawingRef;
} ViewContext;
typedef ViewContext** ViewContextHandle;

/* The per-event area, shared by click, drag and adjust-cursor events. */
typedef struct EventInfo {
  IntPoint mousePoint; /* window pixels */
  int32_t modifiers;   /* kModifierShift */
  int32_t setCursor;   /* adjust cursor: written by the effect, kCursor... */
  /* Carried by the host from a click to every drag event of the same gesture. */
  intptr_t continuation[4];
  uint8_t requestDrag; /* the effect sets 1 to ask for (further) drag events */
  uint8_t isLastDrag;  /* set by the host on the final drag event (mouse released) */
  uint8_t reserved[6];
} EventInfo;

/* Point mappings, in place. Layer pixels <-> composition space (at a time) <-> window pixels. */
typedef int32_t (*LayerViewMapping)(void* callbackRef, ViewContextHandle contextHandle,
                                    int32_t currentTime, uint32_t timeScale, FixedPoint* point);
typedef int32_t (*ViewWindowMapping)(void* callbackRef, ViewContextHandle contextHandle,
                                     FixedPoint* point);

typedef struct EventCallbacks {
  LayerViewMapping layerToView;
  LayerViewMapping viewToLayer;
  ViewWindowMapping viewToWindow;
  ViewWindowMapping windowToView;
} EventCallbacks;

typedef struct EventRecord {
  ViewContextHandle contextHandle;
  int32_t eventType; /* kEvent... */
  EventInfo info;
  void* callbackRef;
  EventCallbacks callbacks;
  int32_t eventInFlags;  /* kEventInFlagDontDraw */
  int32_t eventOutFlags; /* kEventOutFlagHandled when the effect takes the event */
} EventRecord;

/* ---- The entry point ----------------------------------------------------------------------------
 */

/* params: the host's parameter array, indexed 0 (input layer) to 6. output: the render's output
 * buffer. extra: for kCmdEvent the EventRecord, else unused. */
typedef int32_t (*EffectMainFunction)(int32_t command, HostInput* in, HostOutput* out,
                                      ParamRecord** params, PixelBuffer* output, void* extra);

#define EFFECT_ENTRY_POINT_NAME "EffectMain"

#ifdef __cplusplus
}
#endif
