#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTextBoundaryFinder>
#include <QValidator>
#include <QVariant>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <vector>

namespace platform {

namespace {

bool HidesItsText(const QLineEdit* edit) {
    return edit->echoMode() != QLineEdit::Normal;
}

QString Masked(const QString& text) {
    return QString(text.size(), u'*');
}

// The places in `text` where an item (a character, word or sentence) starts
// or ends, from 0 to the text's length, both included.
std::vector<int> ItemEdges(const QString& text, QTextBoundaryFinder::BoundaryType type) {
    std::vector<int> edges{0};
    QTextBoundaryFinder finder(type, text);
    // toNextBoundary() walks forwards only, and gives -1 past the end: the
    // loop cannot run on for ever (Qt 6.4's own walk went backwards from
    // the offset and could end up at -1, then step forwards from there
    // without end).
    for (int pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary()) {
        if (finder.boundaryReasons() &
            (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem))
            edges.push_back(pos);
        if (pos >= text.size())
            break;
    }
    if (edges.back() != text.size())
        edges.push_back(int(text.size()));
    return edges;
}

// The text of the item at, before (-1) or after (+1) `offset`, with its
// start and end; -1 for both and an empty text when there is none. A line
// edit holds one line: the line is the whole text.
QString TextItem(const QString& text, int where, int offset, QAccessible::TextBoundaryType boundary,
                 int* startOffset, int* endOffset) {
    *startOffset = *endOffset = -1;
    const int length = int(text.size());
    if (offset == -1)
        offset = length;
    if (text.isEmpty() || offset < 0 || offset > length)
        return {};
    QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Grapheme;
    switch (boundary) {
    case QAccessible::CharBoundary:
        type = QTextBoundaryFinder::Grapheme;
        break;
    case QAccessible::WordBoundary:
        type = QTextBoundaryFinder::Word;
        break;
    case QAccessible::SentenceBoundary:
        type = QTextBoundaryFinder::Sentence;
        break;
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::NoBoundary:
        if (where != 0)
            return {};
        *startOffset = 0;
        *endOffset = length;
        return text;
    }
    if (where == 0 && boundary == QAccessible::CharBoundary && offset == length)
        return {};

    const std::vector<int> edges = ItemEdges(text, type);
    // The item at the offset: from the last edge at or before it to the
    // next edge (an empty item at the very end of the text).
    auto next = std::upper_bound(edges.begin(), edges.end(), offset);
    int start = *(next - 1);
    int end = next == edges.end() ? length : *next;
    if (where < 0) {
        if (start == 0)
            return {};
        end = start;
        start = *(std::lower_bound(edges.begin(), edges.end(), end) - 1);
    } else if (where > 0) {
        if (end >= length)
            return {};
        start = end;
        end = *std::upper_bound(edges.begin(), edges.end(), start);
    }
    *startOffset = start;
    *endOffset = end;
    return text.mid(start, end - start);
}

// A line edit as Qt describes it, with text queries that always return.
class AccessibleLineEdit : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit AccessibleLineEdit(QLineEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    QLineEdit* lineEdit() const { return static_cast<QLineEdit*>(object()); }

    QString text(QAccessible::Text t) const override {
        QString str;
        if (t == QAccessible::Value) {
            if (!HidesItsText(lineEdit()))
                str = lineEdit()->text();
            else if (lineEdit()->echoMode() != QLineEdit::NoEcho)
                str = Masked(lineEdit()->text());
        }
        if (str.isEmpty())
            str = QAccessibleWidget::text(t);
        if (str.isEmpty() && t == QAccessible::Description)
            str = lineEdit()->placeholderText();
        return str;
    }

    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        QString newText = text;
        if (const QValidator* validator = lineEdit()->validator()) {
            int pos = 0;
            if (validator->validate(newText, pos) != QValidator::Acceptable)
                return;
        }
        lineEdit()->setText(newText);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        if (lineEdit()->isReadOnly())
            state.readOnly = true;
        if (HidesItsText(lineEdit()))
            state.passwordEdit = true;
        state.selectableText = true;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // The text interface. A field that does not show its text gives none.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0)
            return;
        *startOffset = lineEdit()->selectionStart();
        *endOffset = *startOffset + int(lineEdit()->selectedText().size());
    }
    int selectionCount() const override { return lineEdit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            lineEdit()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0)
            lineEdit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return lineEdit()->cursorPosition(); }
    void setCursorPosition(int position) override { lineEdit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        if (startOffset > endOffset || HidesItsText(lineEdit()))
            return {};
        return lineEdit()->text().mid(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override {
        return item(-1, offset, boundaryType, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override {
        return item(1, offset, boundaryType, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override {
        return item(0, offset, boundaryType, startOffset, endOffset);
    }
    int characterCount() const override { return int(lineEdit()->text().size()); }
    QRect characterRect(int offset) const override {
        const QString ch = text(offset, offset + 1);
        if (ch.isEmpty())
            return {};
        // From the text cursor's place, which the field knows on the screen.
        const QLineEdit* edit = lineEdit();
        const QFontMetrics fm(edit->font());
        const QString shown = edit->displayText();
        const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int x = cursor.center().x() -
                      fm.horizontalAdvance(shown.left(edit->cursorPosition())) +
                      fm.horizontalAdvance(shown.left(offset));
        QRect r(x, cursor.top(), fm.horizontalAdvance(ch), fm.height());
        r.moveTo(edit->mapToGlobal(r.topLeft()));
        return r;
    }
    int offsetAtPoint(const QPoint& point) const override {
        return lineEdit()->cursorPositionAt(lineEdit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        lineEdit()->setCursorPosition(endIndex);
        lineEdit()->setCursorPosition(startIndex);
    }
    // The text has no attributes: it is one run, from its start to its
    // end, whatever offset is asked. A run that starts and ends at the
    // offset asked makes screen readers that read a text run by run stop
    // one character short of its end.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        const int length = characterCount();
        if (offset < 0 || offset > length) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = 0;
        *endOffset = length;
        return {};
    }

    // The editable text interface.
    void deleteText(int startOffset, int endOffset) override {
        lineEdit()->setText(lineEdit()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString& text) override {
        lineEdit()->setText(lineEdit()->text().insert(offset, text));
    }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        lineEdit()->setText(lineEdit()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    QString item(int where, int offset, QAccessible::TextBoundaryType boundaryType,
                 int* startOffset, int* endOffset) const {
        if (HidesItsText(lineEdit())) {
            *startOffset = *endOffset = -1;
            return {};
        }
        if (offset == -2)
            offset = cursorPosition();
        return TextItem(lineEdit()->text(), where, offset, boundaryType, startOffset, endOffset);
    }
};

// A progress bar as Qt describes it (role, value), named and labelled by the
// text of the progress window it is in.
class AccessibleProgressBar : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleProgressBar(QProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QProgressBar* bar() const { return static_cast<QProgressBar*>(object()); }

    QLabel* label() const {
        auto* window = qobject_cast<QProgressDialog*>(bar()->parentWidget());
        return window ? window->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    }

    QString text(QAccessible::Text t) const override {
        QString str;
        if (t == QAccessible::Name) {
            str = bar()->accessibleName();
            if (str.isEmpty())
                if (const QLabel* l = label())
                    str = l->text();
        } else if (t == QAccessible::Value) {
            str = bar()->text();
        }
        return str.isEmpty() ? QAccessibleWidget::text(t) : str;
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        auto relations = QAccessibleWidget::relations(match);
        if (match & QAccessible::Label) {
            if (QLabel* l = label())
                if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(l))
                    relations.append({iface, QAccessible::Label});
        }
        return relations;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return bar()->value(); }
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override {
        // Screen readers take the number of digits to say from it.
        return (bar()->maximum() - bar()->minimum()) / 100.0;
    }
    void setCurrentValue(const QVariant&) override {}
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("QLineEdit")) {
        // A spin box's field is described by the spin box, as Qt does.
        if (widget->objectName() == QLatin1String("qt_spinbox_lineedit"))
            return nullptr;
        return new AccessibleLineEdit(static_cast<QLineEdit*>(widget));
    }
    if (className == QLatin1String("QProgressBar"))
        return new AccessibleProgressBar(static_cast<QProgressBar*>(widget));
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("QFrame") && !widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    return nullptr;
}

QAccessible::UpdateHandler g_previousHandler = nullptr;

void MaskingUpdateHandler(QAccessibleEvent* event);

// Hands an event on to whoever would have had it without us.
void Pass(QAccessibleEvent* event) {
    if (g_previousHandler) {
        g_previousHandler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&MaskingUpdateHandler);
}

// The text events of a field that hides its text carry "*" for every
// character, as its text does: the typed characters reach no one.
void MaskingUpdateHandler(QAccessibleEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(event->object());
    if (!edit || !HidesItsText(edit)) {
        Pass(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent masked(edit, e->changePosition(), Masked(e->textInserted()));
        masked.setCursorPosition(e->cursorPosition());
        Pass(&masked);
        break;
    }
    case QAccessible::TextRemoved: {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent masked(edit, e->changePosition(), Masked(e->textRemoved()));
        masked.setCursorPosition(e->cursorPosition());
        Pass(&masked);
        break;
    }
    case QAccessible::TextUpdated: {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent masked(edit, e->changePosition(), Masked(e->textRemoved()),
                                          Masked(e->textInserted()));
        masked.setCursorPosition(e->cursorPosition());
        Pass(&masked);
        break;
    }
    case QAccessible::ValueChanged: {
        const auto* e = static_cast<QAccessibleValueChangeEvent*>(event);
        QAccessibleValueChangeEvent masked(edit, Masked(e->value().toString()));
        Pass(&masked);
        break;
    }
    default:
        Pass(event);
        break;
    }
}

} // namespace

namespace {

// The screen readers' modifier keys that are held down, one bit each.
unsigned g_readerKeysHeld = 0;

unsigned ReaderKeyBit(const QKeyEvent* key) {
    switch (key->key()) {
    case Qt::Key_Insert:
        return key->modifiers() & Qt::KeypadModifier ? 2u : 1u;
    case Qt::Key_CapsLock:
        return 4u;
    default:
        return 0;
    }
}

// Follows the screen readers' modifier keys. Each key arrives here before
// the bridge hands it to the screen readers, which keep these keys.
void FollowReaderKeys(const QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (event->spontaneous())
            g_readerKeysHeld |= ReaderKeyBit(static_cast<const QKeyEvent*>(event));
        break;
    case QEvent::KeyRelease:
        if (event->spontaneous())
            g_readerKeysHeld &= ~ReaderKeyBit(static_cast<const QKeyEvent*>(event));
        break;
    case QEvent::ApplicationDeactivate:
        // Let go elsewhere, where we do not see it.
        g_readerKeysHeld = 0;
        break;
    default:
        break;
    }
}

// The stamp of the input being delivered now.
quint64 g_inputStamp = 0;
// Whether the key being delivered now was pressed while a screen reader's
// modifier was held.
bool g_readerCommand = false;
// The stamp of the last key offered to the shortcuts: a shortcut event
// carries none of its own.
quint64 g_shortcutKeyStamp = 0;

// A key event as the window system delivered it, with its stamp, until the
// accessibility bridge gives back its copy.
struct StampedKey {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    quint32 virtualKey;
    quint32 nativeModifiers;
    QString text;
    bool autoRepeat;
    quint64 stamp;
    bool readerCommand;

    bool copiedAs(const QKeyEvent* e) const {
        return e->type() == type && e->key() == key && e->modifiers() == modifiers &&
               e->nativeScanCode() == scanCode && e->nativeVirtualKey() == virtualKey &&
               e->nativeModifiers() == nativeModifiers && e->text() == text &&
               e->isAutoRepeat() == autoRepeat;
    }
};

// The keys the window system delivered lately, oldest first. The bridge
// gives its copies back in the order of the keys, and none for a key that a
// screen reader kept.
std::deque<StampedKey> g_recentKeys;
constexpr std::size_t RecentKeysKept = 64;

// A key pressed now is a screen reader's command: its modifier is held.
bool ReaderCommandNow() {
    return g_readerKeysHeld != 0;
}

bool IsKey(const QEvent* event) {
    return event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
}

} // namespace

quint64 InputStamp() {
    return g_inputStamp;
}

InputDelivery::InputDelivery(QObject* receiver, QEvent* event)
    : m_outer(g_inputStamp)
    , m_outerReaderCommand(g_readerCommand) {
    FollowReaderKeys(event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // The window gets a key first, then the widget with the focus.
        if (receiver->isWindowType()) {
            if (event->spontaneous() && key->timestamp() != 0) {
                g_recentKeys.push_back({key->type(), key->key(), key->modifiers(),
                                        key->nativeScanCode(), key->nativeVirtualKey(),
                                        key->nativeModifiers(), key->text(), key->isAutoRepeat(),
                                        key->timestamp(), ReaderCommandNow()});
                if (g_recentKeys.size() > RecentKeysKept)
                    g_recentKeys.pop_front();
            } else if (!event->spontaneous() && key->timestamp() == 0) {
                // The bridge's copy: the oldest key it matches. The keys
                // before that one were kept by a screen reader.
                const auto original =
                    std::find_if(g_recentKeys.begin(), g_recentKeys.end(),
                                 [key](const StampedKey& k) { return k.copiedAs(key); });
                if (original != g_recentKeys.end()) {
                    key->setTimestamp(original->stamp);
                    g_readerCommand = original->readerCommand;
                    g_recentKeys.erase(g_recentKeys.begin(), original + 1);
                }
            }
        }
        if (event->spontaneous())
            g_readerCommand = ReaderCommandNow();
        g_inputStamp = key->timestamp();
        break;
    }
    case QEvent::ShortcutOverride:
        g_inputStamp = g_shortcutKeyStamp = static_cast<QInputEvent*>(event)->timestamp();
        break;
    case QEvent::Shortcut:
        g_inputStamp = g_shortcutKeyStamp;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
        g_inputStamp = static_cast<QInputEvent*>(event)->timestamp();
        break;
    default:
        break;
    }
}

InputDelivery::~InputDelivery() {
    g_inputStamp = m_outer;
    g_readerCommand = m_outerReaderCommand;
}

bool DeliverTypedPassword(QObject* receiver, QEvent* event, bool* result) {
    if (!IsKey(event))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!edit || !HidesItsText(edit) || key->text().isEmpty() || !key->text().front().isPrint())
        return false;
    // The window first, then the field: the one the key is for now.
    if (receiver != edit && receiver != edit->window()->windowHandle())
        return false;
    if (g_readerCommand) {
        // A screen reader's command. The window system's key goes on to the
        // bridge, which offers it to the screen readers (with no bridge, no
        // screen reader runs: it types as any key does). The bridge's copy,
        // when no screen reader kept the key or none answered in time,
        // types nothing.
        if (event->spontaneous())
            return false;
        event->accept();
        *result = true;
        return true;
    }
    if (!event->spontaneous())
        return false;
    // A copy is not spontaneous: the bridge passes it by.
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                   key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                   key->isAutoRepeat(), key->count(), key->device());
    copy.setTimestamp(key->timestamp());
    *result = QCoreApplication::sendEvent(receiver, &copy);
    event->setAccepted(copy.isAccepted());
    return true;
}

void InstallAccessibility() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&Factory);
    g_previousHandler = QAccessible::installUpdateHandler(&MaskingUpdateHandler);
}

} // namespace platform
