// What the mail HTML sanitiser keeps: an allow-list of elements and attributes that mail needs
// for its look, the value rules for attributes that load or link, and inline CSS checked after
// its escapes are decoded. Independent of any parser: callers pass names and values.
//
// Every function is total: it never throws and runs in time and memory linear in its input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin::mailpolicy {

enum class Namespace { html, svg, math };

enum class ElementAction {
  keep,    // the element is written, with its attributes cleaned
  unwrap,  // the tag is left out, its children are cleaned and kept in its place
  drop,    // the element goes with everything inside it
};

// What to do with an element. `localName` as the parser gives it (HTML: lower case; SVG: the
// adjusted case such as "foreignObject"; either case is accepted).
ElementAction elementAction(Namespace ns, std::string_view localName);

struct Attribute {
  std::string name;  // as serialised, with its prefix for foreign attributes ("xlink:href")
  std::string value;

  bool operator==(const Attribute&) const = default;
};

// The attributes to write for a kept element, in order: event handlers removed; link and image
// values checked (a protocol-relative "//" value becomes https:, and must then be allowed too,
// so that "//" alone does not become a link to no host); an img without src takes an
// allowed first srcset candidate as src (appended); srcset removed; a style naming a script or
// local resource ("(file|asset|javascript)\s*:") removed. Then only attributes on the allow-list
// of the element stay, those that link or load are checked by value, and a style keeps only its
// safe declarations (see cleanStyle).
std::vector<Attribute> cleanAttributes(Namespace ns, std::string_view localName, std::vector<Attribute> attributes);

// The safe declarations of an inline style (the value of a style attribute), written out again
// from their decoded form, or none when nothing is left to keep. Escapes and comments are
// decoded before any check. Dropped declarations: custom properties and values using var(),
// env() or attr() (they could assemble anything); expression(), behavior and -moz-binding;
// position other than static or relative; a url() (or image-set() string) that is not http(s)
// with a host, cid:, data:image/ or an in-document "#" reference; malformed values. A style
// whose decoded form names a script or local resource goes whole, as the raw rule does.
std::optional<std::string> cleanStyle(std::string_view css);

}  // namespace velmorin::mailpolicy
