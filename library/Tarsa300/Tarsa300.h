/* Tarsa300: user-mode driver library for the Tarsa bus PCI card (vendor 0x11D4,
 * device 0x1535/0x1536) and the up to 16 remote I/O stations behind it.
 *
 * Plain C interface; also compiles as C++. Every function returns a 16-bit signed
 * result code (TARSA_* below, 0 = success) unless its comment says otherwise.
 * Lengths are byte counts throughout; counts of 16-bit words say so. */
#ifndef TARSA300_H
#define TARSA300_H

#include <stddef.h>
#include <stdint.h>

#include "Tarsa300Version.h" /* TARSA300_VERSION_MAJOR, _MINOR, _PATCH */

#if defined(TARSA300_BUILDING_LIBRARY) && defined(__GNUC__)
#define TARSA300_API __attribute__((visibility("default")))
#else
#define TARSA300_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes, shared by every function; tarsa300_result_name and
 * tarsa300_result_text below put each into words. */
enum {
    TARSA_OK = 0,
    TARSA_ERR_ACCESS = -1,        /* a window access failed (no window); mailbox read unanswered */
    TARSA_ERR_MAILBOX_WRITE = -2, /* a mailbox write got no valid answer */
    TARSA_ERR_WRITE_LENGTH = -4,  /* a window write of length 0 */
    TARSA_ERR_READ_LENGTH = -5,   /* a window read of length 0; 301 module count mismatch */
    TARSA_ERR_NO_WINDOW = -6,     /* no window mapped; no card found at open */
    TARSA_ERR_NOT_FOUND = 1,      /* readings all differ; no builder; INI item missing; no ack */
    TARSA_ERR_NULL_BLOCK = 2,     /* null descriptor or parameter block */
    TARSA_ERR_TOGGLE_STATION = 3, /* mailbox toggle asked for a station of 16 or above */
    TARSA_ERR_BYTE_SUM = 4,       /* a download needs more than 240 input or output bytes */
    TARSA_ERR_ARGUMENT = 7,       /* argument out of range or null; parameter outside table */
    TARSA_ERR_TIMEOUT = 10, /* card never ready; block, acceptance or module list unanswered */
    /* 11..27: an error the station reports during a download, one code per value of its
     * error byte (tarsa300_result_text names the byte); 16: it refuses the download.
     * The station's error byte never gives 14, 18 or 23. */
    TARSA_ERR_STATION_FIRST = 11, /* range marker */
    TARSA_ERR_STATION_11 = 11,    /* an error byte without a code of its own */
    TARSA_ERR_STATION_12 = 12,
    TARSA_ERR_STATION_13 = 13,
    TARSA_ERR_STATION_15 = 15,
    TARSA_ERR_STATION_REFUSED = 16, /* the station refuses a download */
    TARSA_ERR_STATION_17 = 17,
    TARSA_ERR_STATION_19 = 19,
    TARSA_ERR_STATION_20 = 20,
    TARSA_ERR_STATION_21 = 21,
    TARSA_ERR_STATION_22 = 22,
    TARSA_ERR_STATION_24 = 24,
    TARSA_ERR_STATION_25 = 25,
    TARSA_ERR_STATION_26 = 26,
    TARSA_ERR_STATION_27 = 27,
    TARSA_ERR_STATION_LAST = 27,   /* range marker */
    TARSA_ERR_FLAG_NOT_CLEAR = 31, /* the station flag byte did not clear at download open */
    TARSA_ERR_BRINGUP = 32,        /* open failed because the bus bring-up failed */
    /* Given only by the C++ interface (Tarsa300.hpp), never by the functions below: */
    TARSA_ERR_CARD_HELD = 40, /* the card is held by another program */
    TARSA_ERR_READ_ONLY = 41  /* a write on a card opened read-only (refused before any access) */
};

/* The name of a result code as above ("TARSA_ERR_TIMEOUT" for 10), or NULL for a value
 * the library never returns. The range markers _FIRST and _LAST have no name of their
 * own: 11 is "TARSA_ERR_STATION_11". */
TARSA300_API const char* tarsa300_result_name(int result);
/* What a result code means, in a short English phrase without a final stop ("time-out:
 * ..." for 10); for a value the library never returns, a phrase saying so. Never NULL. */
TARSA300_API const char* tarsa300_result_text(int result);

/* Open modes of KQMT_Open_TS and KQMT_Open_EHMI. */
enum { TARSA_OPEN_CALLER_WINDOW = 0, TARSA_OPEN_DISCOVER = 1 };
/* Bus type of KQMT_Open_TS that selects the second-generation word-register bus. */
enum { TARSA_BUS_TYPE_301 = 301 };
/* The module type codes of ModuleDescriptor.typeCode; 10003 and 10005 have no builder. */
enum { TARSA_MODULE_TYPE_FIRST = 10000, TARSA_MODULE_TYPE_LAST = 10028 };

/* ---- Caller records. Their layouts are part of the interface. ---- */

/* One module of a first-generation station, passed to CFG_WriteModuleConfig.
 * The builders read the parameters P[k] at the fixed indices of the module type,
 * whatever paramCount says: pass a complete record. Some builders write clamped
 * values back into P[k]. */
typedef struct ModuleDescriptor {
    uint16_t station; /* 0..15; the low byte selects the station */
    uint16_t slot;    /* 0..31; position of the module in the station */
    uint16_t reserved0;
    uint16_t typeCode;   /* 10000..10028 */
    uint16_t paramCount; /* at most 128 */
    uint8_t reserved1[14];
    double P[128]; /* module parameters, P[0] at byte 24 */
} ModuleDescriptor;

/* Settings of one analog channel, sent through the station's mailbox. */
typedef struct AnalogChannelRecord {
    uint8_t byteValue;
    uint8_t reserved;
    int16_t signedValue;
    uint16_t unsignedValue;
} AnalogChannelRecord;

/* Encoder channel configuration of a Tarsa301 module: three words, then ten 32-bit
 * values at 4-byte boundaries (bytes 6-7 are a gap and are not read). */
typedef struct EncoderChannelConfig {
    uint16_t words[3];
    uint16_t reserved;
    uint32_t values[10];
} EncoderChannelConfig;

/* Encoder channel readback: three words and four 32-bit values packed from byte 6. */
#pragma pack(push, 2)
typedef struct EncoderChannelReadback {
    uint16_t words[3];
    uint32_t values[4];
} EncoderChannelReadback;
#pragma pack(pop)

#if defined(__cplusplus)
#define TARSA300_STATIC_ASSERT static_assert
#else
#define TARSA300_STATIC_ASSERT _Static_assert
#endif
TARSA300_STATIC_ASSERT(offsetof(ModuleDescriptor, station) == 0, "ModuleDescriptor.station");
TARSA300_STATIC_ASSERT(offsetof(ModuleDescriptor, slot) == 2, "ModuleDescriptor.slot");
TARSA300_STATIC_ASSERT(offsetof(ModuleDescriptor, typeCode) == 6, "ModuleDescriptor.typeCode");
TARSA300_STATIC_ASSERT(offsetof(ModuleDescriptor, paramCount) == 8, "ModuleDescriptor.paramCount");
TARSA300_STATIC_ASSERT(offsetof(ModuleDescriptor, reserved1) == 10, "ModuleDescriptor.reserved1");
TARSA300_STATIC_ASSERT(offsetof(ModuleDescriptor, P) == 24, "ModuleDescriptor.P");
TARSA300_STATIC_ASSERT(sizeof(ModuleDescriptor) == 24 + 128 * 8, "ModuleDescriptor size");
TARSA300_STATIC_ASSERT(offsetof(AnalogChannelRecord, byteValue) == 0, "AnalogChannelRecord");
TARSA300_STATIC_ASSERT(offsetof(AnalogChannelRecord, signedValue) == 2, "AnalogChannelRecord");
TARSA300_STATIC_ASSERT(offsetof(AnalogChannelRecord, unsignedValue) == 4, "AnalogChannelRecord");
TARSA300_STATIC_ASSERT(sizeof(AnalogChannelRecord) == 6, "AnalogChannelRecord size");
TARSA300_STATIC_ASSERT(offsetof(EncoderChannelConfig, values) == 8, "EncoderChannelConfig");
TARSA300_STATIC_ASSERT(sizeof(EncoderChannelConfig) == 48, "EncoderChannelConfig size");
TARSA300_STATIC_ASSERT(offsetof(EncoderChannelReadback, values) == 6, "EncoderChannelReadback");
TARSA300_STATIC_ASSERT(sizeof(EncoderChannelReadback) == 22, "EncoderChannelReadback size");

/* ---- Open and close ----
 *
 * On Linux the card is found in the sysfs PCI tree (/sys/bus/pci), or in the tree that
 * the environment variable TARSA300_SYSFS_ROOT names (ignored by set-uid programs):
 * tarsa-sim serves the simulated card there. TARSA300_DEBUG (stderr, syslog, off)
 * chooses where the library's debug line goes; a failed discovery says why there. */

/* mode 0: take windowBase as the window (no discovery, no bring-up).
 * mode 1: find and map the card, bring the first-generation bus up unless busType is
 * 301, wait 100 ms. Other modes do nothing. Returns 0, -6 (no card) or 32. */
TARSA300_API int16_t KQMT_Open_TS(int16_t mode, int16_t busType, uintptr_t windowBase);
TARSA300_API int16_t KQ_OpenExtMdl(void);    /* KQMT_Open_TS(1, 0, 0) */
TARSA300_API int16_t KQMT_CloseExtMdl(void); /* releases the card; returns 0 */
TARSA300_API int16_t KQ_CloseExtMdl(void);   /* the same */
TARSA300_API int16_t KQMT_Open_EHMI(int16_t mode, uintptr_t windowBase); /* see eHMI below */

/* ---- Raw window access (ranges outside the 16 KB window give 7) ---- */

/* Results: 0, -6 no window, -5 length 0, 7 range outside the window. */
TARSA300_API int16_t KQ_ReadData(uint16_t offset, uint8_t* buffer, uint16_t length);
/* Results: 0, -6, -4 length 0, 7. */
TARSA300_API int16_t KQ_WriteData(uint16_t offset, const uint8_t* buffer, uint16_t length);
/* Window bytes from station * 512 + offset: the station's area, counted from its start.
 * Any station number whose bytes lie in the window is taken (16, 0 is the card ready
 * register). Results: 0, -6, -5, 7 (null buffer or range outside the window). */
TARSA300_API int16_t CFG_GetAny(int16_t station, uint8_t* buffer, int32_t offset, int32_t length);
/* Window bytes from station * 512 + 256 + offset: the station's output area, counted
 * from output byte 0; any station number as for CFG_GetAny. Results: 0, -6, -4, 7. */
TARSA300_API int16_t CFG_SetAny(int16_t station, const uint8_t* buffer, int32_t offset,
                                int32_t length);

/* ---- Bus bring-up ---- */

/* Both: 0, -1 window access failed, 10 card never ready. */
TARSA300_API int16_t CFG_BusInitial(void);
TARSA300_API int16_t CFG_BusInitialEx(void);

/* ---- Station setup ---- */

/* Returns 0. */
TARSA300_API int16_t CFG_ConfigStart(void);
/* inputLength, outputLength: byte counts, 0..240 (the window takes the low byte).
 * control: the control byte to run with, baud code in bits 1-2, that is the code
 * shifted left by one. The baud codes, here and for every other baud argument:
 *   code 0 = 0.5 Mbit/s (bits 0x00), 1 = 1 Mbit/s (0x02), 2 = 1.5 Mbit/s (0x04),
 *   3 = 2 Mbit/s (0x06). */
TARSA300_API int16_t CFG_Confige_HMI(int16_t station, int16_t inputLength, int16_t outputLength,
                                     int16_t control);
/* baudBits: the baud code shifted left by one (0, 2, 4, 6). */
/* Setup calls give 0, -1 or 7 (station out of range); CFG_AllOutputReset 0 or -1. */
TARSA300_API int16_t CFG_Confige_Baudrate(int16_t station, int16_t baudBits);
TARSA300_API int16_t CFG_EnableStation(int16_t station, int16_t enable);
/* Returns the station flag byte (0..255), 0 when it cannot be read. Not a result code. */
TARSA300_API uint16_t CFG_ReadStationFlag(int16_t station);
TARSA300_API int16_t CFG_AllOutputReset(void);
/* abortCode 0 enables the configured stations; any other value resets all stations
 * and is returned. */
/* Both: 0, -1 (all stations reset), or the non-zero abortCode. */
TARSA300_API int16_t CFG_AllConfigFinish(int16_t abortCode);
TARSA300_API int16_t CFG_AllConfigFinishEx(int16_t abortCode);

/* ---- Station status and maintenance ---- */

/* KQ_GetStsExtMdl: 0, -6, 7. CFG_CPUStop, CFG_ClearStationAlarm: 0, -1, 7. */
TARSA300_API int16_t KQ_GetStsExtMdl(uint16_t* status, int16_t station);
TARSA300_API int16_t CFG_CPUStop(int16_t station);
TARSA300_API int16_t CFG_ClearStationAlarm(int16_t station);

/* ---- Process I/O. index/start count output or input words 0..3; bit 0..15;
 * channel 0..119. ---- */

/* Results: 0, -6 no window, 7 argument out of range or null; KQ_GetExtAiValue also
 * 1 (three readings all differ). KQ_GetExtDoValue* read the shadow: 0 or 7. */
TARSA300_API int16_t KQ_SetExtIoValue(int16_t index, uint16_t value, int16_t station);
TARSA300_API int16_t KQ_GetExtIoValue(int16_t index, uint16_t* value, int16_t station);
TARSA300_API int16_t KQ_SetExtIoValueEx(int16_t start, const uint16_t* values, int16_t count,
                                        int16_t station);
TARSA300_API int16_t KQ_GetExtIoValueEx(int16_t start, uint16_t* values, int16_t count,
                                        int16_t station);
TARSA300_API int16_t KQ_SetExtAoValue(int16_t channel, uint16_t value, int16_t station);
TARSA300_API int16_t KQ_GetExtAiValue(int16_t channel, uint16_t* value, int16_t station);
TARSA300_API int16_t KQ_SetExtIoBit(int16_t index, int16_t bit, int16_t bitValue, int16_t station);
TARSA300_API int16_t KQ_GetExtIoBit(int16_t index, int16_t bit, uint16_t* value, int16_t station);
TARSA300_API int16_t KQ_GetExtDoValue(int16_t index, uint16_t* value, int16_t station);
TARSA300_API int16_t KQ_GetExtDoValueBit(int16_t index, int16_t bit, uint16_t* value,
                                         int16_t station);

/* ---- Station list file ---- */

/* Results: 0, -6 no window (nothing done, the file not read), 7 (file not read or null
 * path), -1 (finishing the configuration). */
TARSA300_API int16_t KQ_LoadExtConfig(const char* path);

/* ---- Module parameterisation ---- */

/* mode 0 opens a download, 127 opens and completes it, 255 completes it, any other
 * value continues it. */
/* CFG_WriteModuleConfig: 0, -1, 1 no builder, 2 null descriptor, 4 byte sum above
 * 240, 7, 10 time-out, 11..27 station error (16 refused), 31 station flag not clear.
 * ScanStationConfig: 0, -1, 7, 10, 11..27, 31. CFG_SetStaionConfig, KQ_SetModuleType: 0. */
TARSA300_API int16_t CFG_WriteModuleConfig(ModuleDescriptor* descriptor, int16_t mode);
/* codesOut: room for 15 codes. */
TARSA300_API int16_t ScanStationConfig(int16_t station, uint8_t* countOut, uint16_t* codesOut);
TARSA300_API int16_t CFG_SetStaionConfig(void);
TARSA300_API int16_t KQ_SetModuleType(void);

/* ---- Analog stations (mailbox) ---- */

/* TarsaSendOpen raises the send bit of a station present at bring-up: 0 (also when
 * not present: nothing written), -1 no mailbox window (also when not present), 7
 * station outside 0..15.
 * ChannelCfg: mode 0 writes the channel's record (bank 0 or other), any other mode runs
 * the station's commit; 0 (also when not present: nothing sent), 1 record write or
 * commit not acknowledged (at once with no mailbox window), 7 null record or station
 * outside 0..15. The station's answer is paired with its request by a one-bit toggle
 * alone: an answer that came too late for the request two exchanges back, and is still
 * in the mailbox, is taken for this one's.
 * SetBaudRate: control byte baudCode * 2 + 1; 0, -1 no window, 7 station outside 0..15. */
TARSA300_API int16_t TarsaSendOpen(uint16_t station, uint8_t baudCode);
TARSA300_API int16_t Tarsa300AnalogChannelCfg(uint16_t station, int32_t channel, uint8_t bank,
                                              const AnalogChannelRecord* record, uint16_t mode);
TARSA300_API int16_t KQ_Tarsa300AnalogChannelCfg(uint16_t station, int32_t channel, uint8_t bank,
                                                 const AnalogChannelRecord* record, uint16_t mode);
TARSA300_API int16_t Tarsa300AnalogSetBaudRate(int16_t station, uint8_t baudCode);
TARSA300_API int16_t KQ_Tarsa300AnalogSetBaudRate(int16_t station, uint8_t baudCode);

/* ---- Second-generation word-register bus (Tarsa301). Arrays of 64 entries suffice.
 * Lengths are byte counts; an odd last byte is dropped. A call refused with 7 has
 * touched neither the window nor the caller's memory. ---- */

/* 0; -6 no window (nothing written). */
TARSA300_API int16_t CFG_BusReset301(void);
/* 0; -6 no window: no module found, a count of 0 stored when moduleCount is not null,
 * moduleIds untouched; 7 a null pointer. */
TARSA300_API int16_t CFG_BusScan301(uint16_t* moduleIds, uint16_t* moduleCount);
/* 0; -5 the card's module count differs from the IDs found (their count is stored,
 * the bus left running); -5 also with no window, the count register being unreadable:
 * a count of 0 stored when moduleCount is not null, nothing else touched; 7 a null
 * pointer. */
TARSA300_API int16_t CFG_BusInitial301(uint16_t* moduleIds, uint16_t* moduleCount,
                                       uint16_t* dataAddresses, uint16_t* dataSizes);
/* 0; -6 no window: 0 stored when moduleCount is not null; 7 a null pointer. */
TARSA300_API int16_t CFG_ReadOnlineSlaveNum(uint16_t* moduleCount);
/* Both: 0; -6 no window (nothing written, data untouched); 7 a null data when a word is
 * moved, or a block that would leave the 16 KB window. With a window, lengths 0 and 1
 * move nothing and give 0, for any address and a null data too. */
TARSA300_API int16_t CFG_WriteModule301(uint16_t address, const uint16_t* data, uint16_t length);
TARSA300_API int16_t CFG_ReadModule301(uint16_t address, uint16_t* data, uint16_t length);
/* The 16 registers at offsets 0..30 into data[0..15]: 0; -6 no window (data
 * untouched); 7 a null data. */
TARSA300_API int16_t CFG_ReadAll(uint16_t* data);
/* 0; 7 a null config, window or not; -6 no window (nothing written); 7 a channel whose
 * 46 register bytes would leave the window. */
TARSA300_API int16_t CFG_Tarsa301EncoderChannelCfg(uint16_t address,
                                                   const EncoderChannelConfig* config);
/* 0; -6 no window (the record untouched); 7 a null readback, or a channel whose 22
 * register bytes would leave the window. */
TARSA300_API int16_t CFG_ReadTarsa301EncoderChannel(uint16_t address,
                                                    EncoderChannelReadback* readback);

/* ---- eHMI variant ---- */

/* KQMT_Open_EHMI: mode 0 takes windowBase as the eHMI window and gives 0; mode 1 brings
 * the eHMI bus up and waits 100 ms: 0, or 32 when the bring-up fails. Without an eHMI
 * window set in mode 0 first, mode 1 runs the card discovery, which maps only the
 * DeviceWindow: the bring-up then finds no eHMI window and the open gives 32. Other
 * modes do nothing and give 0. */
/* CFG_BusInitial_eHMI: 0, -1 an access failed (no eHMI window), 10 card never ready. */
TARSA300_API int16_t CFG_BusInitial_eHMI(void);
/* CFG_Confige_eHMI: 0, -1, 7 station outside 0..15. */
TARSA300_API int16_t CFG_Confige_eHMI(int16_t station, int16_t inputLength, int16_t outputLength,
                                      int16_t control);

#ifdef __cplusplus
}
#endif

#undef TARSA300_STATIC_ASSERT

#endif /* TARSA300_H */
