// Reading the device's XML replies: a document whose root "response" carries "status" "0"
// when the device carried out the request, and the values as the text of child elements.
// Replies are parsed without DTD processing; no entity is ever loaded from outside.
#pragma once

#include <pugixml.hpp>

#include <string>

#include "net/http/HttpRequest.h"

namespace TrovNet::DeviceReply {

// Parses the reply text; false when it is not well-formed XML.
bool Parse(const std::string& text, pugi::xml_document& doc);

// True when the element's child "status" reads exactly "0".
bool StatusOk(pugi::xml_node element);

// The text of the named child's first character-data child; empty when absent.
std::string Text(pugi::xml_node parent, const char* name);

// The named child's text as a decimal number (leading digits; 0 when there are none).
unsigned Number(pugi::xml_node parent, const char* name);

// One exchange's tail: the transport result must be 0, the text must parse and the root
// "response" must report status "0". Returns that "response" element, else an empty node.
pugi::xml_node Response(int postResult, const std::string& text, pugi::xml_document& doc);

// The mode request on the given request object (which may carry a cancel flag); the reply is
// read from its first element, whatever its name. 1 and the mode on success, else 0.
int ReadMode(CHttpRequest& request, const std::string& host, unsigned& mode);

}  // namespace TrovNet::DeviceReply
