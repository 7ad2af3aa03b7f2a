#pragma once

// What the stand-in plug-ins of the host's tests (ProbePlugin.cpp) and the
// tests (VstHostTest.cpp) agree on.

#include <cstdint>

// What the probe plug-in answers to the custom opcode, index = the query.
enum ProbeQuery : int32_t
{
    queryHostVersion,  // the host's answer to the version opcode, asked in the entry point
    queryEntryRate,    // sample rate asked in the entry point, before the effect exists
    queryCreateRate,   // sample rate asked during CREATE
    queryCreateBlock,  // block size asked during CREATE
    querySetRate,      // last SET_SAMPLE_RATE
    querySetBlock,     // last SET_BLOCK_SIZE
    queryResumeRate,   // sample rate asked when switched on
    queryResumeBlock,  // block size asked when switched on
    queryOn,           // 1 while switched on
    queryLiveProbes,   // probe effects not yet destroyed, in this library
    queryDestroyedOn,  // 1 when the last destroyed probe was still switched on
    queryProcessCalls, // process calls so far
    queryProcessCount, // frame count of a process call: index queryProcessCount + call number
};
constexpr int32_t probeOpcodeQuery = 0x32;        // the custom opcode
constexpr int probeRecordedCalls = 64;            // process calls whose frame counts are kept
constexpr const char* probeLongName = "ABCDEFGHIJKLMNOP"; // fills a 16-byte name exactly
