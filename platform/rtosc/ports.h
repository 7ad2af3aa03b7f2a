#pragma once

/*
 * Port tables: named entry points of parameter objects, reached by OSC
 * messages (rtosc.h).
 *
 * A table is a list of ports. Dispatching a message to a table finds the
 * first port whose pattern matches the message's address and argument types
 * and calls its handler with the message and a context (RtData) that names
 * the addressed object and collects the answers.
 *
 * Pattern notation: the port's name, then optionally "#N" (N numbered
 * children: the name followed by a decimal number 0..N-1), then optionally
 * "/" (the address goes on below this port), then the argument lists the port
 * accepts, each introduced by ':'. An empty list accepts a message without
 * arguments, so "Pfreq::i" takes a query or one int32 and "Psequencereversed::T:F"
 * a query, a true or a false. A pattern without any list accepts any
 * arguments ("Pvowels#6/" hands every message on).
 */

#include "rtosc.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace rtosc {

class Ports;
class RtData;

//! One entry of a port table. An aggregate, so tables are written as lists of
//! {pattern, metadata, sub-table, handler}.
struct Port
{
    //! Called with the message as this port's table sees it (its address
    //! starts with this port's name, so a numbered port finds its child
    //! number right after the name and the rest of the address after the
    //! first '/') and the dispatch context. The rtosc_argument functions read
    //! the message's arguments from that pointer, and so does a sub-table's
    //! dispatch from the rest of the address.
    using Handler = std::function<void(const char* msg, RtData& data)>;

    //! Read-only view of a metadata text: entries of a key text (starting
    //! with ':', except where the view was made past the first one) and an
    //! optional value text (starting with '='), every text ended by a zero
    //! and the list by an empty text. As a C literal:
    //! ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Center Freq\0".
    class MetaContainer
    {
    public:
        //! A view of text, which must outlive it; null holds no entries.
        explicit MetaContainer(const char* text);

        //! The value text (without its '=') of the first entry whose key,
        //! without its ':', equals key; "" for a matching key without a
        //! value; null when no key matches.
        const char* operator[](const char* key) const;

    private:
        const char* text;
    };

    const char* pattern;
    const char* metadata; //!< null for none
    const Ports* subTable; //!< the table below a "/" port, null for none
    Handler handler; //!< empty: matching messages are swallowed

    //! The metadata with its leading ':' skipped.
    MetaContainer meta() const;
};

//! A table of ports, usually a static object built at load. Never changes once
//! built, so any number of dispatches may read it.
class Ports
{
public:
    //! Copies the records, handler objects included. May allocate.
    Ports(std::initializer_list<Port> ports);
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;
    ~Ports();

    //! Calls the handler of the first port whose pattern matches the
    //! address and argument types of message (a well-formed message, as
    //! rtosc_message_length accepts it, or the rest of one's address).
    //! Nothing is called when no port matches, when a numbered child is out
    //! of range, or when the served address would not fit the context.
    //!
    //! The address is relative to the context's: the matched part (the name,
    //! the child number and the "/" of a numbered port) is appended to
    //! data.address and data.port names the port while the handler runs. With
    //! baseDispatch the address is absolute: a leading '/' is skipped and
    //! data.address starts over as "/". On return data's address, object and
    //! port are as they were before the handler ran (the address of a base
    //! dispatch is left at "/"). Does not allocate.
    void dispatch(const char* message, RtData& data, bool baseDispatch) const;

    size_t size() const { return ports.size(); }
    const Port& operator[](size_t i) const { return ports[i]; }
    std::vector<Port>::const_iterator begin() const { return ports.begin(); }
    std::vector<Port>::const_iterator end() const { return ports.end(); }

private:
    std::vector<Port> ports;
};

namespace detail {

//! One value given to RtData::reply or broadcast, kept by kind until the type
//! text says which argument it is.
struct Value
{
    enum Kind { integer, real, text, pointer } kind;
    int64_t i;
    double f;
    const void* p;
};

template <typename T>
struct Unsupported : std::false_type
{
};

template <typename T>
Value toValue(T v)
{
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return {Value::integer, static_cast<int64_t>(v), 0.0, nullptr};
    else if constexpr (std::is_floating_point_v<T>)
        return {Value::real, 0, static_cast<double>(v), nullptr};
    else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
        return {Value::text, 0, 0.0, v};
    else if constexpr (std::is_same_v<T, rtosc_arg_t*>)
        static_assert(Unsupported<T>::value, "pass a ready argument array as const rtosc_arg_t*");
    else if constexpr (std::is_pointer_v<T>)
        return {Value::pointer, 0, 0.0, static_cast<const void*>(v)};
    else
        static_assert(Unsupported<T>::value, "reply/broadcast values: numbers, texts, pointers");
}

//! Fills one argument per type tag from the values; false when the values do
//! not fit the tags (count, kind or range) or a tag is unknown.
bool packArguments(const char* types, const Value* values, size_t count, rtosc_arg_t* args);

} // namespace detail

//! The dispatch context: what the handlers address and where their answers
//! go. Subclass it and override the array forms of reply and broadcast to
//! send the answers somewhere (with "using RtData::reply;" and the same for
//! broadcast, so the value forms stay visible); the base drops them.
class RtData
{
public:
    static constexpr size_t addressCapacity = 256; //!< terminator included
    static constexpr size_t maxArguments = 32;

    RtData();
    virtual ~RtData();

    //! Full address of the port being served (or the prefix the caller
    //! starts from before a dispatch).
    char address[addressCapacity];
    //! The object the current table's ports work on; a forwarding handler
    //! points it at a child before dispatching to the child's table.
    void* object;
    //! The port being served, for its metadata; null outside a handler.
    const Port* port;

    //! Answers the sender of the message. One value per type tag in order:
    //! 'i' an integer (cut to 32 bits), 'f' a number, 's' a text, 'b' two
    //! values (a byte count, then a pointer to the bytes), 'T' and 'F' none.
    //! Values are only read during the call. Values that do not fit the tags
    //! send nothing.
    template <typename... Values>
    void reply(const char* path, const char* types, Values... values)
    {
        send(false, path, types, values...);
    }

    //! Informs every listener; values as for reply.
    template <typename... Values>
    void broadcast(const char* path, const char* types, Values... values)
    {
        send(true, path, types, values...);
    }

    //! Where answers go: path, the type tags and one argument per tag (the
    //! entries of 'T' and 'F' hold their truth value), ready for
    //! rtosc_amessage. Texts and blob data live only during the call.
    virtual void reply(const char* path, const char* types, const rtosc_arg_t* args);
    virtual void broadcast(const char* path, const char* types, const rtosc_arg_t* args);

private:
    template <typename... Values>
    void send(bool toAll, const char* path, const char* types, Values... values)
    {
        const detail::Value packed[sizeof...(Values) + 1] = {detail::toValue(values)...};
        rtosc_arg_t filled[maxArguments];
        if (!detail::packArguments(types, packed, sizeof...(Values), filled))
            return;
        const rtosc_arg_t* args = filled; // a const array picks the virtual forms
        if (toAll)
            broadcast(path, types ? types : "", args);
        else
            reply(path, types ? types : "", args);
    }
};

} // namespace rtosc
