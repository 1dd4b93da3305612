// SPDX-License-Identifier: MIT
#include "items/NoteHtmlStructure.h"

#include <QHash>

// Character references decoded by the reader's own table of names (exported
// by Qt for this use).
#include <QtGui/private/qtexthtmlparser_p.h>

#include <algorithm>

namespace NoteHtmlReading {

enum class HtmlDisplay : quint8 { Inline, Block, Table, None };

// What the reader does differently for an element; Unknown for names it
// does not know and for nodes of text.
enum class HtmlKind : quint8 {
    Unknown,
    Other,
    Table,
    Tr,
    Td,
    Th,
    THead,
    TBody,
    TFoot,
    Caption,
    P,
    Li,
    Dl,
    Dd,
    Dt,
    Body,
    Head,
    Img,
    Hr,
    Br,
    Meta,
};

struct HtmlElement
{
    HtmlKind kind;
    HtmlDisplay display;
};

// The elements the reader knows, with the display it gives each one.
const QHash<QString, HtmlElement> &htmlElements()
{
    static const QHash<QString, HtmlElement> elements = [] {
        using D = HtmlDisplay;
        using K = HtmlKind;
        QHash<QString, HtmlElement> table;
        const auto add = [&table](const char *name, K kind, D display) {
            table.insert(QString::fromLatin1(name), HtmlElement { kind, display });
        };
        for (const char *name : { "a", "address", "b", "big", "br", "cite", "code", "dfn", "em", "font", "html", "i",
                 "img", "kbd", "nobr", "s", "samp", "small", "span", "strong", "sub", "sup", "tt", "u", "var" })
            add(name, K::Other, D::Inline);
        for (const char *name : { "blockquote", "body", "caption", "center", "dd", "div", "dl", "dt", "h1", "h2", "h3",
                 "h4", "h5", "h6", "hr", "li", "ol", "p", "pre", "qt", "td", "th", "ul" })
            add(name, K::Other, D::Block);
        for (const char *name : { "table", "tbody", "tfoot", "thead", "tr" })
            add(name, K::Other, D::Table);
        for (const char *name : { "head", "link", "meta", "script", "style", "title" })
            add(name, K::Other, D::None);
        const QList<std::pair<const char *, K>> kinds { { "table", K::Table }, { "tr", K::Tr }, { "td", K::Td },
            { "th", K::Th }, { "thead", K::THead }, { "tbody", K::TBody }, { "tfoot", K::TFoot },
            { "caption", K::Caption }, { "p", K::P }, { "li", K::Li }, { "dl", K::Dl }, { "dd", K::Dd },
            { "dt", K::Dt }, { "body", K::Body }, { "qt", K::Body }, { "head", K::Head }, { "img", K::Img },
            { "hr", K::Hr }, { "br", K::Br }, { "meta", K::Meta } };
        for (const auto &[name, kind] : kinds)
            table[QString::fromLatin1(name)].kind = kind;
        return table;
    }();
    return elements;
}

bool isVoidKind(HtmlKind kind)
{
    return kind == HtmlKind::Img || kind == HtmlKind::Hr || kind == HtmlKind::Br || kind == HtmlKind::Meta;
}

bool allowedUnder(HtmlKind kind, HtmlKind parent)
{
    switch (kind) {
    case HtmlKind::Dd:
    case HtmlKind::Dt:
        return parent == HtmlKind::Dl;
    case HtmlKind::Tr:
        return parent == HtmlKind::Table || parent == HtmlKind::THead || parent == HtmlKind::TBody
            || parent == HtmlKind::TFoot;
    case HtmlKind::Th:
    case HtmlKind::Td:
        return parent == HtmlKind::Tr;
    case HtmlKind::THead:
    case HtmlKind::TBody:
    case HtmlKind::TFoot:
    case HtmlKind::Caption:
        return parent == HtmlKind::Table;
    case HtmlKind::Body:
        return parent != HtmlKind::Head;
    default:
        return true;
    }
}

} // namespace NoteHtmlReading

// Named rather than file-local: the node type below has them as members.
using NoteHtmlReading::allowedUnder;
using NoteHtmlReading::HtmlDisplay;
using NoteHtmlReading::HtmlElement;
using NoteHtmlReading::htmlElements;
using NoteHtmlReading::HtmlKind;
using NoteHtmlReading::isVoidKind;

struct NoteHtmlStructure::Node
{
    QString tag;
    HtmlKind kind = HtmlKind::Unknown;
    HtmlDisplay display = HtmlDisplay::Inline;
    int parent = 0;
    std::vector<int> children;
    int colSpan = 1;
    int rowSpan = 1;
    // The node's text as far as it matters: its length, whether it is all
    // white space, and how many of those characters the reader may have
    // dropped (a newline next to a tag, in preformatted text).
    qsizetype textLength = 0;
    bool textAllSpace = true;
    qsizetype droppable = 0;
    // Listed among some node's children (so reusing it lists it again).
    bool listed = false;
    // Created where the reader's choice to reuse a node was uncertain.
    bool placedUncertainly = false;
    // The tag that opened the element; -1 for text and made-up elements.
    int openedBy = -1;
};

// Follows QTextHtmlParser step by step (its node list, the reuse of empty
// nodes, the parents it picks), keeping of each node what decides tables.
class NoteHtmlStructure::Reader
{
public:
    Reader(const QString &html, NoteHtmlStructure &out)
        : m_text(html)
        , m_size(html.size())
        , m_out(out)
    {
        m_nodes.emplace_back();
    }

    void run()
    {
        while (m_pos < m_size) {
            const qsizetype at = m_pos;
            const QChar c = m_text.at(m_pos++);
            if (c == QLatin1Char('<'))
                readTag(at);
            else if (c == QLatin1Char('&'))
                appendText(entity(), at);
            else
                appendText(QString(c), at);
        }
    }

    std::vector<Node> &nodes() { return m_nodes; }

private:
    bool hasPrefix(QChar c, qsizetype ahead = 0) const
    {
        return m_pos + ahead < m_size && m_text.at(m_pos + ahead) == c;
    }

    void eatSpace()
    {
        while (m_pos < m_size && m_text.at(m_pos).isSpace() && m_text.at(m_pos) != QChar::ParagraphSeparator)
            ++m_pos;
    }

    void appendText(const QString &text, qsizetype at)
    {
        Node &node = m_nodes.back();
        for (const QChar c : text) {
            ++node.textLength;
            node.textAllSpace = node.textAllSpace && c.isSpace();
        }
        if (at < m_droppableUntil)
            node.droppable += text.size();
    }

    // After '&': the reference decoded, or "&" when it is none (the reader
    // then reads on from just after the '&').
    QString entity()
    {
        const qsizetype recover = m_pos;
        qsizetype length = 0;
        while (m_pos < m_size) {
            const QChar c = m_text.at(m_pos++);
            if (c.isSpace() || m_pos - recover > 9) {
                m_pos = recover;
                return QStringLiteral("&");
            }
            if (c == QLatin1Char(';'))
                break;
            ++length;
        }
        if (length) {
            const QString decoded = QTextHtmlParser::parseEntity(QStringView(m_text).mid(recover, length));
            if (!decoded.isNull())
                return decoded;
        }
        m_pos = recover;
        return QStringLiteral("&");
    }

    // One word, quoted or not; its extent as written in *start and *end.
    QString word(qsizetype *start = nullptr, qsizetype *end = nullptr)
    {
        if (start)
            *start = m_pos;
        QString result;
        if (hasPrefix(QLatin1Char('"'))) {
            ++m_pos;
            while (m_pos < m_size) {
                const QChar c = m_text.at(m_pos++);
                if (c == QLatin1Char('"'))
                    break;
                if (c == QLatin1Char('&'))
                    result += entity();
                else
                    result += c;
            }
        } else if (hasPrefix(QLatin1Char('\''))) {
            ++m_pos;
            while (m_pos < m_size) {
                const QChar c = m_text.at(m_pos++);
                // A backslash before it keeps a quote in the value.
                if (c == QLatin1Char('\'') && (m_size > 1 && m_text.at(m_pos - 2) != QLatin1Char('\\')))
                    break;
                result += c;
            }
        } else {
            while (m_pos < m_size) {
                const QChar c = m_text.at(m_pos++);
                if (c == QLatin1Char('>') || (c == QLatin1Char('/') && hasPrefix(QLatin1Char('>')))
                    || c == QLatin1Char('<') || c == QLatin1Char('=') || c.isSpace()) {
                    --m_pos;
                    break;
                }
                if (c == QLatin1Char('&'))
                    result += entity();
                else
                    result += c;
            }
        }
        if (end)
            *end = m_pos;
        return result;
    }

    QList<Attribute> attributes()
    {
        QList<Attribute> list;
        while (m_pos < m_size) {
            eatSpace();
            if (hasPrefix(QLatin1Char('>')) || hasPrefix(QLatin1Char('/')))
                break;
            Attribute attribute;
            attribute.name = word().toLower();
            if (attribute.name.isEmpty())
                break;
            attribute.value = QStringLiteral("1");
            eatSpace();
            if (hasPrefix(QLatin1Char('='))) {
                ++m_pos;
                eatSpace();
                attribute.value = word(&attribute.valueStart, &attribute.valueEnd);
            }
            if (attribute.value.isEmpty())
                continue;
            list.append(attribute);
        }
        return list;
    }

    // The reader's choice whether a new node reuses the last one (an empty
    // node, or one of a single white space). Marks the reading uncertain
    // when text the reader may have dropped could turn that choice, in a
    // way that can matter for a table.
    bool reuseLast()
    {
        if (m_nodes.size() == 1)
            return false;
        const Node &last = m_nodes.back();
        if (!last.tag.isEmpty() || !last.textAllSpace)
            return false;
        const auto choiceFor = [this, &last](qsizetype length) {
            if (length == 0)
                return true;
            if (length > 1)
                return false;
            int sibling = int(m_nodes.size()) - 2;
            while (sibling && m_nodes[size_t(sibling)].parent != last.parent
                && m_nodes[size_t(sibling)].display == HtmlDisplay::Inline)
                sibling = m_nodes[size_t(sibling)].parent;
            return m_nodes[size_t(sibling)].display != HtmlDisplay::Inline;
        };
        const bool longest = choiceFor(last.textLength);
        bool uncertain = last.placedUncertainly && last.textLength == 1;
        for (qsizetype length = std::max<qsizetype>(0, last.textLength - last.droppable); length < last.textLength;
             ++length) {
            if (choiceFor(length) != longest)
                uncertain = true;
        }
        if (uncertain) {
            m_uncertainChoice = true;
            m_uncertainSinceVoid = true;
            // A reused node keeps its place among its old parent's children
            // and a hidden display; both can change a table.
            if (last.listed || last.display == HtmlDisplay::None)
                m_out.m_certain = false;
        }
        return longest;
    }

    int newNode(int parent)
    {
        m_uncertainChoice = false;
        if (reuseLast()) {
            Node &node = m_nodes.back();
            node.tag.clear();
            node.kind = HtmlKind::Unknown;
            node.textLength = 0;
            node.textAllSpace = true;
            node.droppable = 0;
            node.parent = parent;
            node.placedUncertainly = m_uncertainChoice;
        } else {
            Node node;
            node.parent = parent;
            node.placedUncertainly = m_uncertainChoice;
            m_nodes.push_back(std::move(node));
        }
        return int(m_nodes.size()) - 1;
    }

    int lastIndex() const { return int(m_nodes.size()) - 1; }

    void resolveDisplay(int index)
    {
        Node &node = m_nodes[size_t(index)];
        if (m_nodes[size_t(node.parent)].display == HtmlDisplay::None)
            node.display = HtmlDisplay::None;
    }

    void listUnder(int parent, int child)
    {
        m_nodes[size_t(parent)].children.push_back(child);
        m_nodes[size_t(child)].listed = true;
    }

    // Gives the newest node its parent, making up a table and a row around
    // a cell that has none, and a table around a row.
    void resolveParent()
    {
        int p = m_nodes.back().parent;
        const auto insertBeforeLast = [this](HtmlKind kind, const char *tag) {
            Node made;
            made.kind = kind;
            made.tag = QString::fromLatin1(tag);
            m_nodes.insert(m_nodes.end() - 1, std::move(made));
        };
        if (m_nodes.back().kind == HtmlKind::Td) {
            int n = p;
            while (n && m_nodes[size_t(n)].kind != HtmlKind::Tr)
                n = m_nodes[size_t(n)].parent;
            if (!n) {
                insertBeforeLast(HtmlKind::Table, "table");
                insertBeforeLast(HtmlKind::Tr, "tr");
                const int size = int(m_nodes.size());
                Node &table = m_nodes[size_t(size - 3)];
                table.parent = p;
                table.children.push_back(size - 2);
                m_nodes[size_t(size - 2)].listed = true;
                m_nodes[size_t(size - 2)].parent = size - 3;
                p = size - 2;
            }
        }
        if (m_nodes.back().kind == HtmlKind::Tr) {
            int n = p;
            while (n && m_nodes[size_t(n)].kind != HtmlKind::Table)
                n = m_nodes[size_t(n)].parent;
            if (!n) {
                insertBeforeLast(HtmlKind::Table, "table");
                const int size = int(m_nodes.size());
                m_nodes[size_t(size - 2)].parent = p;
                p = size - 2;
            }
        }
        const HtmlKind kind = m_nodes.back().kind;
        if (kind == HtmlKind::P) {
            while (p && m_nodes[size_t(p)].display != HtmlDisplay::Block)
                p = m_nodes[size_t(p)].parent;
            if (!p || m_nodes[size_t(p)].kind != HtmlKind::P)
                p = m_nodes.back().parent;
        }
        if ((kind == HtmlKind::P || kind == HtmlKind::Li) && kind == m_nodes[size_t(p)].kind)
            p = m_nodes[size_t(p)].parent;
        while ((p && !allowedUnder(kind, m_nodes[size_t(p)].kind)) || isVoidKind(m_nodes[size_t(p)].kind))
            p = m_nodes[size_t(p)].parent;
        m_nodes.back().parent = p;
        listUnder(p, lastIndex());
    }

    void readTag(qsizetype at)
    {
        eatSpace();
        if (hasPrefix(QLatin1Char('!'))) {
            readDeclaration();
            // The reader skips the white space after it, unless the text is
            // preformatted: it may be there or not.
            const qsizetype spaceStart = m_pos;
            qsizetype spaceEnd = m_pos;
            while (
                spaceEnd < m_size && m_text.at(spaceEnd).isSpace() && m_text.at(spaceEnd) != QChar::ParagraphSeparator)
                ++spaceEnd;
            if (spaceEnd > spaceStart)
                m_droppableUntil = std::max(m_droppableUntil, spaceEnd);
            return;
        }
        Tag tag;
        tag.start = at;
        if (hasPrefix(QLatin1Char('/'))) {
            readCloseTag(tag);
            return;
        }
        int p = lastIndex();
        while (p && m_nodes[size_t(p)].tag.isEmpty())
            p = m_nodes[size_t(p)].parent;
        newNode(p);

        tag.name = word(&tag.nameStart, &tag.nameEnd).toLower();
        Node &node = m_nodes.back();
        node.tag = tag.name;
        const auto element = htmlElements().constFind(tag.name);
        if (element != htmlElements().constEnd()) {
            node.kind = element->kind;
            node.display = element->display;
        } else {
            node.kind = HtmlKind::Unknown;
        }
        if (m_pos < m_size && m_text.at(m_pos).isSpace())
            tag.attributes = attributes();

        resolveParent();
        const int index = lastIndex();
        m_nodes[size_t(index)].openedBy = int(m_out.m_tags.size());
        resolveDisplay(index);
        if (m_nodes[size_t(index)].kind == HtmlKind::Td || m_nodes[size_t(index)].kind == HtmlKind::Th)
            applySpans(m_nodes[size_t(index)], tag.attributes);

        bool closed = false;
        while (m_pos < m_size && m_text.at(m_pos) != QLatin1Char('>')) {
            if (m_text.at(m_pos) == QLatin1Char('/'))
                closed = true;
            ++m_pos;
        }
        ++m_pos;
        tag.end = std::min(m_pos, m_size);

        const Node &made = m_nodes[size_t(index)];
        // In preformatted text the reader drops a newline right after a
        // block's tag; whether it is preformatted is the style sheets' call.
        if (made.display == HtmlDisplay::Block && m_pos < m_size - 1 && m_text.at(m_pos) == QLatin1Char('\n'))
            m_droppableUntil = std::max(m_droppableUntil, m_pos + 1);
        if (isVoidKind(made.kind) || closed) {
            if (isVoidKind(made.kind))
                m_uncertainSinceVoid = false;
            const int parent = made.parent;
            resolveDisplay(newNode(parent));
        }
        m_out.m_tags.push_back(std::move(tag));
    }

    void readCloseTag(Tag &tag)
    {
        tag.closing = true;
        ++m_pos;
        tag.name = word(&tag.nameStart, &tag.nameEnd).toLower().trimmed();
        while (m_pos < m_size) {
            if (m_text.at(m_pos++) == QLatin1Char('>'))
                break;
        }
        tag.end = m_pos;
        const QString name = tag.name;
        const size_t closing = m_out.m_tags.size();
        m_out.m_tags.push_back(std::move(tag));

        int p = lastIndex();
        // The closing tag of an element without content ends the node
        // right after it; which node that is depends on the reuse choices
        // made since.
        if (p > 0 && m_nodes[size_t(p - 1)].tag == name && isVoidKind(m_nodes[size_t(p - 1)].kind))
            --p;
        if (m_uncertainSinceVoid
            && isVoidKind(htmlElements().value(name, HtmlElement { HtmlKind::Unknown, HtmlDisplay::Inline }).kind))
            m_out.m_certain = false;
        while (p && m_nodes[size_t(p)].tag != name)
            p = m_nodes[size_t(p)].parent;
        if (!p)
            return;
        m_out.m_tags[closing].closes = m_nodes[size_t(p)].openedBy;
        // A preformatted block drops a newline at its end.
        Node &last = m_nodes.back();
        if (m_nodes[size_t(p)].display == HtmlDisplay::Block && last.textAllSpace && last.textLength > 0)
            last.droppable = std::min(last.textLength, last.droppable + 1);
        resolveDisplay(newNode(m_nodes[size_t(p)].parent));
    }

    void readDeclaration()
    {
        ++m_pos;
        if (hasPrefix(QLatin1Char('-')) && hasPrefix(QLatin1Char('-'), 1)) {
            m_pos += 2;
            const qsizetype end = m_text.indexOf(QLatin1String("-->"), m_pos);
            m_pos = end >= 0 ? end + 3 : m_size;
            return;
        }
        while (m_pos < m_size) {
            if (m_text.at(m_pos++) == QLatin1Char('>'))
                break;
        }
    }

    static void applySpans(Node &node, const QList<Attribute> &attributes)
    {
        for (const Attribute &attribute : attributes) {
            bool ok = false;
            if (attribute.name == QLatin1String("rowspan")) {
                const int value = attribute.value.toInt(&ok);
                if (ok)
                    node.rowSpan = std::max(1, value);
            } else if (attribute.name == QLatin1String("colspan")) {
                const int value = attribute.value.toInt(&ok);
                if (ok)
                    node.colSpan = std::clamp(value, 1, 20480);
            }
        }
    }

    const QString &m_text;
    const qsizetype m_size;
    NoteHtmlStructure &m_out;
    qsizetype m_pos = 0;
    // Characters before this position may have been dropped by the reader.
    qsizetype m_droppableUntil = 0;
    // A reuse choice was uncertain after the newest element without content.
    bool m_uncertainSinceVoid = false;
    bool m_uncertainChoice = false;
    std::vector<Node> m_nodes;
};

namespace {

struct SpanInfo
{
    int row = 0;
    int column = 0;
    int columnSpan = 0;
    int rowSpan = 0;
};

} // namespace

NoteHtmlStructure::NoteHtmlStructure(const QString &html, int maxColumns, int maxCells)
{
    Reader reader(html, *this);
    reader.run();
    const std::vector<Node> &nodes = reader.nodes();

    // Depths follow the tree as the reading left it: a node's parent always
    // comes before it. Text nodes take their element's depth.
    std::vector<int> depth(nodes.size(), 0);
    std::vector<int> tableDepth(nodes.size(), 0);
    std::vector<int> tableOf(nodes.size(), -1);
    int tableCount = 0;
    for (size_t index = 1; index < nodes.size(); ++index) {
        const Node &node = nodes[index];
        const size_t parent = size_t(node.parent);
        depth[index] = depth[parent] + (node.tag.isEmpty() ? 0 : 1);
        tableDepth[index] = tableDepth[parent];
        tableOf[index] = tableOf[parent];
        if (node.kind == HtmlKind::Table) {
            ++tableDepth[index];
            tableOf[index] = tableCount++;
        }
        m_depth = std::max(m_depth, depth[index]);
        if (node.openedBy >= 0) {
            Tag &tag = m_tags[size_t(node.openedBy)];
            tag.depth = depth[index];
            if (isTableTag(tag.name))
                tag.table = tableOf[index];
        }
    }
    for (Tag &tag : m_tags) {
        if (tag.closing && tag.closes >= 0 && isTableTag(tag.name))
            tag.table = m_tags[size_t(tag.closes)].table;
    }

    // Sized as the reader sizes a table: its rows (also inside a head, body
    // or foot part) and, per row, its cells after the columns that cells
    // from rows above still cover.
    for (size_t index = 0; index < nodes.size(); ++index) {
        const Node &table = nodes[index];
        if (table.kind != HtmlKind::Table)
            continue;
        std::vector<int> rows;
        for (const int child : table.children) {
            const Node &node = nodes[size_t(child)];
            if (node.kind == HtmlKind::Tr) {
                rows.push_back(child);
            } else if (node.kind == HtmlKind::THead || node.kind == HtmlKind::TBody || node.kind == HtmlKind::TFoot) {
                for (const int grandchild : node.children) {
                    if (nodes[size_t(grandchild)].kind == HtmlKind::Tr)
                        rows.push_back(grandchild);
                }
            }
        }
        Table sized;
        std::vector<SpanInfo> covering;
        int row = 0;
        for (const int rowNode : rows) {
            int column = 0;
            for (const int cellNode : nodes[size_t(rowNode)].children) {
                const Node &cell = nodes[size_t(cellNode)];
                if (cell.kind != HtmlKind::Td && cell.kind != HtmlKind::Th)
                    continue;
                while (column < int(covering.size())) {
                    const SpanInfo &span = covering[size_t(column)];
                    // The reader adds these as ints, wrapping past the top.
                    if (int(uint(span.row) + uint(span.rowSpan)) > row)
                        column += span.columnSpan;
                    else
                        break;
                }
                const int first = column;
                column += cell.colSpan;
                if (column > maxColumns) {
                    sized.fits = false;
                    break;
                }
                if (int(covering.size()) < column)
                    covering.resize(size_t(column));
                for (int c = first; c < column; ++c)
                    covering[size_t(c)] = SpanInfo { row, first, cell.colSpan, cell.rowSpan };
            }
            if (!sized.fits)
                break;
            sized.columns = std::max(sized.columns, column);
            ++row;
            if (qint64(row) * sized.columns > maxCells) {
                sized.fits = false;
                break;
            }
        }
        sized.rows = row;
        sized.depth = tableDepth[index];
        m_tables.push_back(sized);
    }
}

bool NoteHtmlStructure::fits() const
{
    return m_certain && std::all_of(m_tables.cbegin(), m_tables.cend(), [](const Table &table) { return table.fits; });
}

bool NoteHtmlStructure::isTableTag(const QString &name)
{
    for (const char *tableTag : { "table", "tr", "td", "th", "thead", "tbody", "tfoot", "caption" }) {
        if (name == QLatin1String(tableTag))
            return true;
    }
    return false;
}
