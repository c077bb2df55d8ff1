// nmea_parser.h - the NMEA stream parser of the GPS programs and the fix
// record they publish.
//
// Bytes from the receiver go into feed (a whole read at once) or one by one
// into put_char of the current state; a sentence is framed from "$" to "*"
// plus two checksum characters. While it is buffered, its checksum is summed
// and it is split at its commas in the same pass, so that at its end it is
// checked and offered to the registered decoders without another look at
// its bytes. Only the RMC decoder is registered: it fills GpsData
// and keeps the GPS state. Nothing here allocates; the sentence lives in a
// fixed buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>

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

// The number at the start of text as sscanf's "%lf" reads it: a plain
// "ddd[.ddd]" directly, any other form (sign, blanks, exponent, ...)
// through strtod. 0 and the value, or -1 when the text does not start with
// a number.
int NmeaReadDecimal(const char* text, double* out);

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

    // The bytes of one read, in order: the same as put_char of the current
    // state for each, without a call per byte.
    void feed(const unsigned char* bytes, size_t n);

    // exit() of the current state, then enter() of the new one.
    void changeState(State* next);
    // Checks the framed sentence and hands its fields to the decoders.
    void evaluateSentence();
    // Starts an empty sentence (cheap: only its first byte is cleared).
    void clearSentence();
    // One byte of the sentence after "$" (not its "*"): kept while there is
    // room, with its checksum and comma noted.
    void keep(unsigned char c)
    {
        if (sentenceLength > MAX_SENTENCE - 1)
            return;
        sentence[sentenceLength++] = (char)c;
        if (kByteClass[c] == 1)
            noteSpecial(c);
        else
            checksum ^= c;
    }

    State* currentState;
    class StateIdle StateIdle;
    class StateWaitForStartByte StateWaitForStartByte;
    class StateBuffering StateBuffering;
    class StateWaitForCheckSum StateWaitForCheckSum;
    GpsData fix;
    char sentence[SENTENCE_SIZE];
    int sentenceLength;
    // What keep() noted about the sentence so far: the XOR of its bytes
    // (the one up to the first NUL is what counts), and its commas up to
    // that NUL, each kept as a NUL with the start of the field after it in
    // fieldStart (a sentence with more commas than the table holds is
    // dropped at its end).
    unsigned char checksum;
    unsigned char checksumAtNul;
    bool sawNul;
    int commaCount;
    char* fieldStart[FIELD_TABLE];
    NmeaDecoder* decoderTable[DECODER_TABLE];
    int decoderCount;
    NmeaDecoderGGA decoderGGA;
    NmeaDecoderGSA decoderGSA;
    NmeaDecoderRMC decoderRMC;

private:
    // 1 for the bytes keep() must look at twice ("," and NUL), 2 for "*".
    static const std::array<unsigned char, 256> kByteClass;
    void noteSpecial(unsigned char c);
    // The bytes from `at` while buffering, up to and including a "*"; the
    // index after the last byte taken.
    size_t bufferRun(const unsigned char* bytes, size_t at, size_t n);
};

class MyGpsParser : public GpsParser {
public:
    void handler(char* name, GpsData* fix) override {}
};
