/*
 * Matches the positional tuple and keyword dict of a call to the parameters of a Signature, one
 * slot each. Positional arguments go in first, so a keyword that finds its slot filled is a
 * duplicate, and required slots are tested last, when both sources have been read. A failed match
 * sets a TypeError and returns false; slots filled by then stay filled, owned by the caller's
 * array.
 */
#include "binding.hpp"

#include <string>

#include "errors.hpp"

namespace sable::py {
namespace {

std::string full_name(const Signature& sig) {
    std::string name;
    if (sig.owner) {
        name += sig.owner;
        name += '.';
    }
    name += sig.name;
    name += "()";
    return name;
}

// Gives false so that bind can return the call directly. With one required parameter of three and
// four arguments, the message reads "takes from 1 to 3 positional arguments but 4 were given".
bool too_many(const Signature& sig, Py_ssize_t given) {
    const char* verb = given == 1 ? "was" : "were";
    std::string full = full_name(sig);
    if (sig.count == sig.required) {
        raise_format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", full.c_str(),
                     sig.count, given, verb);
    } else {
        raise_format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given",
                     full.c_str(), sig.required, sig.count, given, verb);
    }
    return false;
}

bool missing(const Signature& sig, const Ref* slots) {
    // The loop below does not test k against this size, so a Signature may require at most eight
    // parameters.
    std::size_t empty[8];
    std::size_t k = 0;
    for (std::size_t i = 0; i < sig.required; ++i) {
        if (!slots[i]) empty[k++] = i;
    }
    std::string list;
    for (std::size_t j = 0; j < k; ++j) {
        // Two names are joined as 'a' and 'b', three as 'a', 'b', and 'c'.
        if (j > 0) list += k == 2 ? " and " : (j + 1 == k ? ", and " : ", ");
        list += '\'';
        list += sig.params[empty[j]];
        list += '\'';
    }
    raise_format(PyExc_TypeError, "%s missing %zu required positional %s: %s", full_name(sig).c_str(), k,
                 k == 1 ? "argument" : "arguments", list.c_str());
    return false;
}

}  // namespace

bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, Ref* slots) {
    Py_ssize_t given = PyTuple_Size(args);
    if (given < 0) return false;
    auto positional = static_cast<std::size_t>(given);
    for (std::size_t i = 0; i < sig.count && i < positional; ++i) {
        slots[i] = Ref::borrow(PyTuple_GetItem(args, static_cast<Py_ssize_t>(i)));
    }
    // The loop above stops at sig.count, so surplus arguments never reach the slots. Returning
    // here reports them ahead of any keyword error.
    if (positional > sig.count) return too_many(sig, given);

    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // One past the last parameter index, standing for no match.
            std::size_t match = sig.count;
            // Comparing code points against the ASCII parameter names is the same
            // as comparing UTF-8 bytes, and a key that cannot be encoded simply
            // matches nothing.
            if (PyUnicode_Check(key)) {
                for (std::size_t i = 0; i < sig.count; ++i) {
                    if (PyUnicode_CompareWithASCIIString(key, sig.params[i]) == 0) {
                        match = i;
                        break;
                    }
                }
            }
            if (match == sig.count) {
                // str() of a key of a str subclass runs its __str__, which may
                // empty the dict that holds the key.
                Ref held_key = Ref::borrow(key);
                raise_format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'",
                             full_name(sig).c_str(), held_key.get());
                return false;
            }
            if (slots[match]) {
                raise_format(PyExc_TypeError, "%s got multiple values for argument '%s'",
                             full_name(sig).c_str(), sig.params[match]);
                return false;
            }
            slots[match] = Ref::borrow(value);
        }
    }

    // Slots below positional are filled already, so the scan starts there; missing then rescans
    // from 0 to name every gap at once. The slots must come in empty, since a leftover reference
    // would pass for an argument.
    for (std::size_t i = positional; i < sig.required; ++i) {
        if (!slots[i]) return missing(sig, slots);
    }
    return true;
}

}  // namespace sable::py
