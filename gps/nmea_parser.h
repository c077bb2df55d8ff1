// nmea_parser.h - the NMEA stream parser of the GPS programs and the fix
// record they publish.
//
// Bytes from the receiver go one by one into put_char of the current state;
// a sentence is framed from "$" to "*" plus two checksum characters, checked,
// split in place into fields and offered to the registered decoders. Only
// the RMC decoder is registered: it fills GpsData and keeps the GPS state.
// Nothing here allocates; the sentence lives in a fixed buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "msg/sys_records.h"

// GpsTm and GpsData, the fix record, live with the other records exchanged
// with the system server.

// Bytes of the fix that go to the server (time, position, speed and the six
// calendar ints); the rest of the published record stays 0.
enum { GPS_FIX_SENT_BYTES = 52 };

// GPS state values shared by the parser and the program.
enum { GPS_STATE_NONE = 0, GPS_STATE_ACTIVE = 1, GPS_STATE_FIX = 2 };

// Consecutive RMC sentences without a valid fix, over the program's life.
extern int disconnect_count;

// Seconds since 1970 for a broken-down UTC time. Months outside 0..11 roll
// into the year.
int64_t mkgmtime(const GpsTm* tm);

// The RMC speed filter: the speed kept after `value` km/h arrives with
// `prev` km/h in place.
int NmeaSpeedFilter(int prev, int value);

class NmeaDecoder {
public:
    virtual ~NmeaDecoder() = default;
    // Non-zero when the sentence was taken. fields[0..count] are valid.
    virtual int decode(char** fields, unsigned int count, GpsData* fix) = 0;
};

class NmeaDecoderRMC : public NmeaDecoder {
public:
    int decode(char** fields, unsigned int count, GpsData* fix) override;
};

class NmeaDecoderGGA : public NmeaDecoder {
public:
    int decode(char** fields, unsigned int count, GpsData* fix) override;
};

class NmeaDecoderGSA : public NmeaDecoder {
public:
    int decode(char** fields, unsigned int count, GpsData* fix) override;
};

class GpsParser {
public:
    enum { SENTENCE_SIZE = 512, MAX_SENTENCE = SENTENCE_SIZE - 1, FIELD_TABLE = 86, DECODER_TABLE = 4 };

    class State {
    public:
        State(GpsParser* p, const char* name) : stateName(name), parser(p) {}
        virtual ~State() = default;
        virtual void enter() {}
        virtual void exit() {}
        virtual void put_char(unsigned char c) = 0;
        virtual void on() {}
        virtual void off() {}
        const char* stateName;
        GpsParser* parser;
    };
    class StateIdle : public State {
    public:
        explicit StateIdle(GpsParser* p) : State(p, "StateIdle") {}
        void enter() override {}
        void exit() override {}
        void put_char(unsigned char c) override;
        void on() override;
    };
    class StateWaitForStartByte : public State {
    public:
        explicit StateWaitForStartByte(GpsParser* p) : State(p, "StateWaitForStartByte") {}
        void enter() override;
        void put_char(unsigned char c) override;
        void off() override;
    };
    class StateBuffering : public State {
    public:
        explicit StateBuffering(GpsParser* p) : State(p, "StateBuffering") {}
        void put_char(unsigned char c) override;
        void off() override;
    };
    class StateWaitForCheckSum : public State {
    public:
        explicit StateWaitForCheckSum(GpsParser* p) : State(p, "StateWaitForCheckSum") {}
        void enter() override;
        void put_char(unsigned char c) override;
        void off() override;
        int checksumCount = 0;
        char checksumChars[4] = {0, 0, 0, 0};
    };

    GpsParser();
    virtual ~GpsParser() = default;
    GpsParser(const GpsParser&) = delete;
    GpsParser& operator=(const GpsParser&) = delete;

    // Hooks of the program: a sentence a decoder took, a receiver reset.
    virtual void handler(char* name, GpsData* fix) {}
    virtual void HAL_RESET() {}

    // exit() of the current state, then enter() of the new one.
    void changeState(State* next);
    // Checks the framed sentence and hands its fields to the decoders.
    void evaluateSentence();

    State* currentState;
    class StateIdle StateIdle;
    class StateWaitForStartByte StateWaitForStartByte;
    class StateBuffering StateBuffering;
    class StateWaitForCheckSum StateWaitForCheckSum;
    GpsData fix;
    char sentence[SENTENCE_SIZE];
    int sentenceLength;
    NmeaDecoder* decoderTable[DECODER_TABLE];
    int decoderCount;
    NmeaDecoderGGA decoderGGA;
    NmeaDecoderGSA decoderGSA;
    NmeaDecoderRMC decoderRMC;
};

class MyGpsParser : public GpsParser {
public:
    void handler(char* name, GpsData* fix) override {}
};
