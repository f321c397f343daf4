/*
 * Korvel: a grouping plug-in for hospital activity data.
 *
 * A host loads libkorvel.so, supplies the key of the data files
 * (CS_SetDataFileKey, or the environment variable KORVEL_DATA_FILE_KEY),
 * prepares the plug-in once with the directory of the six encrypted
 * reference-data files (CS_Prepare; the directory text must end with '/'),
 * and then sends one spell per call as JSON (CS_Process). Each call writes its
 * JSON answer into a buffer the host owns and returns the full length of the
 * answer; a result larger than the buffer means the answer was cut, and the
 * host calls again with a buffer of at least that size. No terminating NUL is
 * written. CS_GetSchema describes the grouping modes in the same way.
 *
 * The texts returned by the information exports and stored by Info are
 * constants of the library: the host must neither free nor change them.
 *
 * Threads: the library starts no threads of its own. Once a CS_Prepare has
 * returned true, CS_Process and CS_GetSchema may be called from any number of
 * threads at once, and each call answers exactly as the same call made alone
 * would. A CS_Prepare may overlap calls in flight: it loads a complete new
 * data set before it puts it in service, so a call that started on the old
 * data finishes on it, and a call that starts after CS_Prepare returned sees
 * the new data, or, when CS_Prepare returned false, finds no grouping mode in
 * service (every request is then answered with the unknown-mode error, and
 * the schema lists no mode). Calls that start while CS_Prepare runs see one
 * data set or the other, never a mixture. Preparations themselves run one at
 * a time. Each thread holds on to the data set it last worked on until its
 * next call or its end, so an old data set is released once every thread
 * that used it has called again or ended.
 *
 * Errors: no exception leaves an export or an operation of IProcessor.
 * CS_Process and CS_GetSchema (and Process and GetSchema) return 0 when they
 * cannot answer at all, CS_Prepare (and Prepare) returns false.
 */
#ifndef KORVEL_KORVEL_H
#define KORVEL_KORVEL_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#if defined(KORVEL_BUILDING_LIBRARY)
#define KORVEL_API __attribute__((visibility("default")))
#else
#define KORVEL_API
#endif

#ifdef __cplusplus
/* The interface a host may drive instead of the CS_ functions (GetPlugin). */
class KORVEL_API IProcessor {
  public:
    IProcessor();
    IProcessor(const IProcessor& other);
    virtual ~IProcessor();
    IProcessor& operator=(const IProcessor& other);

    /* One spell: see CS_Process. */
    virtual int32_t Process(int32_t unused, const char* request, char* buffer,
                            uint64_t capacity) = 0;
    /* The schema document: see CS_GetSchema. */
    virtual int32_t GetSchema(char* buffer, uint64_t capacity) = 0;
    /* Loads the data files: see CS_Prepare. */
    virtual bool Prepare(const char* directory) = 0;
};
#else
typedef struct IProcessor IProcessor;
#endif

/* What Info fills in; the host owns the record. */
typedef struct PluginInfo {
    int32_t versionMajor;
    int32_t versionMinor;
    const char* name;
    const char* pluginType;
    const char* protocolFormat;
    const char* description;
} PluginInfo;

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the plug-in interface: 11. */
KORVEL_API int32_t GetVersion(void);
/* The single processor, made on first use; never freed by the host. */
KORVEL_API IProcessor* GetPlugin(void);
/* Fills the record and returns the pointer passed in. */
KORVEL_API PluginInfo* Info(PluginInfo* info);

KORVEL_API const char* CS_PluginName(void);
KORVEL_API const char* CS_ProtocolFormat(void);
KORVEL_API const char* CS_Description(void);
KORVEL_API int32_t CS_VersionMjr(void);
KORVEL_API int32_t CS_VersionMnr(void);

/* Sets the key of the data files: exactly 16 printable ASCII characters.
 * Returns false, keeping the previous setting, for anything else. Without a
 * key set here, CS_Prepare reads KORVEL_DATA_FILE_KEY from the environment. */
KORVEL_API bool CS_SetDataFileKey(const char* key);

/* Loads the six data files from the directory (its text must end with a path
 * separator) and brings the grouping modes into service. True when every file
 * loaded and every mode found what it needs. */
KORVEL_API bool CS_Prepare(const char* directory);

/* Groups one spell. The request is NUL-terminated JSON; the answer is written
 * into buffer, at most capacity bytes, which must be at least 256 (otherwise
 * nothing is written and the result is 0). Returns the full answer length. */
KORVEL_API int32_t CS_Process(int32_t unused, const char* request, char* buffer, uint64_t capacity);

/* Writes the schema document; buffer may be null when capacity is 0. Returns
 * the full document length. */
KORVEL_API int32_t CS_GetSchema(char* buffer, uint64_t capacity);

/* An extension that hosts of the protocol above never need: groups one spell
 * exactly as CS_Process does and writes, as one JSON object, the answer
 * CS_Process gives ("Response", byte for byte) together with how it came
 * about, episode by episode ("Episodes": the checks, the dominant procedure,
 * the rules tried per group key with the values that decided each condition,
 * the service lines selected, dominance and mappings) and for the spell
 * ("Spell"). Buffer and result as for CS_Process. Options: 0, or
 * KORVEL_EXPLAIN_ALL to keep every trigger and outcome rule tried, also
 * those that did not hold. Slower than CS_Process: every trigger row is
 * evaluated. */
#define KORVEL_EXPLAIN_ALL 1
KORVEL_API int32_t KORVEL_Explain(const char* request, int32_t options, char* buffer,
                                  uint64_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_KORVEL_H */
