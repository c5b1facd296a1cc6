/*
 * Keeps the program's own widget behind a set-up, sign-in or "unreachable" card until the user
 * controller has a current user. rebuild picks the page from the controller's state and runs on
 * its changed signal as well as after a new choice or error text. Buttons and Enter start login or
 * createUser through runGuarded, which admits one run at a time and turns exceptions into red
 * text. Either one, when it succeeds, sets the current user and then emits signedIn. Both are
 * coroutines that can outlive the widget, so they check a QPointer after waiting and before
 * touching members.
 */
#include "core/ui/users/login_gate.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/database/user_db_controller.h"
#include "core/detach.h"
#include "core/logger.h"
#include "core/module_theme.h"
#include "core/ui/shell/button_enter_keys.h"
#include "platform/app_error.h"
#include "platform/preferences.h"

namespace vexo::core::ui::users {

namespace {

// Kept in lower case because createUser looks up the lower-case form of the name: "GAST" becomes
// "gast" and is refused, while "Gast1" passes.
const QStringList kReservedNames{QStringLiteral("unbekannt"), QStringLiteral("kein benutzer"),
                                 QStringLiteral("gast")};
constexpr int kCardMaxWidth = 440;

// Wrapping makes a label's height depend on its width, which is why the cards get a fixed width
// and a CardHeightKeeper. The role is a property for the style sheet to select by; without one it
// is left unset.
QLabel* makeLabel(const QString& text, const QString& role = {}) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (!role.isEmpty())
        label->setProperty("role", role);
    return label;
}

// secret only sets how the field starts; setShowPassword switches the echo mode later.
QLineEdit* makeField(const QString& objectName, bool secret) {
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    if (secret)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

// The application icon in a round tinted frame, the name, the tag line and a divider.
void addCardHeader(QVBoxLayout* layout, QStyle* style) {
    auto* icon = new QLabel;
    QIcon appIcon = QApplication::windowIcon();
    // With no icon set for the application the round frame would otherwise stay empty.
    if (appIcon.isNull())
        appIcon = style->standardIcon(QStyle::SP_VistaShield);
    icon->setPixmap(appIcon.pixmap(48, 48));
    icon->setFixedSize(80, 80);
    icon->setAlignment(Qt::AlignCenter);
    icon->setProperty("role", QStringLiteral("avatar"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = makeLabel(QStringLiteral("Vexooffice"), QStringLiteral("heading"));
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    auto* tagLine =
        makeLabel(QStringLiteral("Praxissoftware & Dokumentenmanagement"), QStringLiteral("muted"));
    tagLine->setAlignment(Qt::AlignCenter);
    layout->addWidget(tagLine);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
}

// A card's frame with its header; the caller adds the card's own rows to the layout returned.
QVBoxLayout* startCard(QFrame* card, QStyle* style) {
    card->setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(32, 32, 32, 32);
    addCardHeader(layout, style);
    return layout;
}

// Keeps a fixed-width card as tall as its wrapped texts need. Left to the layout, the card's minimum
// height ignores the wrapping, so on a low window with large text the scroll area believes the card
// fits and cuts off its lower part (the button) instead of scrolling to it.
class CardHeightKeeper : public QObject {
public:
    // The card is the parent, so the keeper is deleted with the card and m_card can't outlive it.
    explicit CardHeightKeeper(QWidget* card)
        : QObject(card)
        , m_card(card) {
        card->installEventFilter(this);
    }

protected:
    // Reacts to the events after which the wrapped texts may need another height: a changed
    // layout, font or style, and the first showing.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Show:
            if (watched == m_card && m_card->layout()) {
                // A card that needs 610 at its width of 440 gets a minimum height of 610. Setting
                // it brings another layout request, which now finds 610 equal to 610 and stops;
                // without the comparison the two would keep triggering each other. A result of 0
                // or less leaves the minimum alone.
                const int needed = m_card->layout()->totalHeightForWidth(m_card->width());
                if (needed > 0 && needed != m_card->minimumHeight())
                    m_card->setMinimumHeight(needed);
            }
            break;
        default:
            break;
        }
        // The keeper only watches: the card still has to handle the event itself.
        return false;
    }

private:
    QWidget* m_card;
};

// A page with the light blue gradient and the card centred on it, scrollable when the window is low.
QWidget* makeCardPage(QWidget* card) {
    // Ownership runs down the chain: the page holds the scroll area, that holds the holder, and
    // the holder holds the card. The caller only has to place the page.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cardPage"));
    page->setProperty("role", QStringLiteral("loginPage"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Only the card's fields take the keyboard; the area follows them as they get the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("cardHolder"));
    auto* holderLayout = new QVBoxLayout(holder);
    // A fixed width lets the wrapped texts compute their height instead of squeezing the card.
    card->setFixedWidth(kCardMaxWidth);
    // Not stored anywhere, as the card owns it.
    new CardHeightKeeper(card);
    card->setProperty("role", QStringLiteral("loginCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    // This stretch and the one below the card share the spare height equally, which centres it; on
    // a low window both shrink to nothing and the area scrolls.
    holderLayout->addStretch();
    holderLayout->addWidget(card, 0, Qt::AlignHCenter);
    holderLayout->addStretch();
    scroll->setWidget(holder);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(scroll);
    return page;
}

const QString kErrorRole = QStringLiteral("error");

// A field's label stays above it while typing (a placeholder alone would vanish with the first key).
QLabel* fieldLabel(const QString& text, QWidget* field, const QString& objectName) {
    auto* label = makeLabel(text);
    label->setObjectName(objectName);
    // Ties the caption to its field, so that assistive tools can tell which field it describes.
    label->setBuddy(field);
    return label;
}

// Shown on the cards while the keychain has not answered yet.
const QString kKeychainWaiting =
    QStringLiteral("Der Schlüsselbund des Rechners antwortet noch nicht. Falls der Desktop nach dem "
                   "Schlüsselbund fragt, beantworten Sie bitte diese Abfrage. Die Anmeldung ist schon "
                   "möglich.");

// Shown instead while the sign-in of a user whose password the keychain still holds waits for it.
const QString kKeychainWaitingForPassword =
    QStringLiteral("Ihr Passwort liegt noch im Schlüsselbund des Rechners, der noch nicht antwortet. Die "
                   "Anmeldung wird fortgesetzt, sobald er antwortet. Falls der Desktop nach dem "
                   "Schlüsselbund fragt, beantworten Sie bitte diese Abfrage.");

// Tab goes through the card in reading order (fields move between the cards, which would otherwise
// leave them where they were first added).
void setTabChain(std::initializer_list<QWidget*> widgets) {
    // Links each widget to the one before it. For a password field with an eye followed by a
    // button the order becomes field, eye, button. The widgets must already be in the same window,
    // as setTabOrder can't link across windows.
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
        // A field's own buttons (a password's eye) come right after it.
        for (QToolButton* own : widget->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
            if (own->focusPolicy() & Qt::TabFocus) {
                QWidget::setTabOrder(previous, own);
                previous = own;
            }
    }
}

// An eye, drawn here so it looks the same on every desktop theme.
QIcon eyeIcon() {
    // The outline is two curves between the corners (4, 20) and (36, 20). Their control points lie
    // at heights 4 and 36, but a quadratic curve only goes halfway there: the lids reach (20 + 2 *
    // 4 + 20) / 4 = 12 and (20 + 2 * 36 + 20) / 4 = 28. The pupil of radius 5 spans 15 to 25 and
    // so fits between them.
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = ModuleTheme::byIndex(0).mutedText;
    painter.setPen(QPen(ink, 3));
    QPainterPath outline;
    outline.moveTo(4, 20);
    outline.quadTo(20, 4, 36, 20);
    outline.quadTo(20, 36, 4, 20);
    painter.drawPath(outline);
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(20, 20), 5, 5);
    return QIcon(pixmap);
}

// The drop-down arrow of the user list, drawn here: the card's style draws its drop-down area flat.
QLabel* dropDownArrow() {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ModuleTheme::byIndex(0).mutedText);
    // A triangle pointing down: an upper edge 12 wide and the tip 7 below its middle.
    painter.drawPolygon(QPolygonF{QPointF(6, 9), QPointF(18, 9), QPointF(12, 16)});
    auto* arrow = new QLabel;
    arrow->setObjectName(QStringLiteral("userComboArrow"));
    arrow->setPixmap(pixmap);
    // Clicks go through to the combo box the arrow lies on, so the arrow opens the list too.
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    return arrow;
}

} // namespace

// Makes the shared fields first, then the three cards and the stack, then the connections.
// loadLastUser comes last because it runs the first rebuild, which touches widgets of all the
// cards and the storage notice.
LoginGate::LoginGate(UserDbController& users, platform::Preferences& preferences, QWidget* parent, Logger log)
    : QWidget(parent)
    , m_users(users)
    , m_preferences(preferences)
    , m_log(std::move(log)) {
    shell::pressButtonsByEnter();
    m_password = makeField(QStringLiteral("passwordField"), true);
    m_password->setPlaceholderText(QStringLiteral("Passwort"));
    m_newUsername = makeField(QStringLiteral("newUsernameField"), false);
    m_newUsername->setPlaceholderText(QStringLiteral("Benutzername (Pflichtfeld)"));
    m_newPassword = makeField(QStringLiteral("newPasswordField"), true);
    m_confirmPassword = makeField(QStringLiteral("confirmPasswordField"), true);
    m_confirmPassword->setPlaceholderText(QStringLiteral("Passwort wiederholen"));
    // The three fields that hide their text get an eye; the user name is readable anyway.
    for (QLineEdit* field : {m_password, m_newPassword, m_confirmPassword})
        addEyeAction(field);
    m_password->setAccessibleName(QStringLiteral("Passwort"));
    m_newUsername->setAccessibleName(QStringLiteral("Benutzername"));
    m_newPassword->setAccessibleName(QStringLiteral("Neues Passwort"));
    m_confirmPassword->setAccessibleName(QStringLiteral("Passwort wiederholen"));

    // First-user set-up.
    auto* setupCard = new QFrame;
    QVBoxLayout* setup = startCard(setupCard, style());
    setup->addWidget(makeLabel(QStringLiteral("Ersteinrichtung: Benutzer anlegen"), QStringLiteral("title")));
    setup->addWidget(makeLabel(QStringLiteral("Für die Nutzung von Vexooffice ist eine Benutzeranmeldung "
                                              "verpflichtend. Bitte legen Sie den ersten Benutzer an:")));
    setup->addWidget(fieldLabel(QStringLiteral("Benutzername (Pflichtfeld)"), m_newUsername,
                                QStringLiteral("newUsernameLabel")));
    setup->addWidget(m_newUsername);
    // The new-password field moves between the cards; each card has its own label for it.
    setup->addWidget(fieldLabel(QStringLiteral("Passwort (Pflichtfeld)"), m_newPassword,
                                QStringLiteral("setupPasswordLabel")));
    // An empty place that rebuild fills with the new-password field when this card is shown. The
    // sign-in card has a matching one, so a single field and its connections serve both.
    m_setupNewPasswordSlot = new QVBoxLayout;
    m_setupNewPasswordSlot->setContentsMargins(0, 0, 0, 0);
    setup->addLayout(m_setupNewPasswordSlot);
    setup->addWidget(fieldLabel(QStringLiteral("Passwort wiederholen"), m_confirmPassword,
                                QStringLiteral("confirmPasswordLabel")));
    setup->addWidget(m_confirmPassword);
    m_setupStorageNotice = makeLabel({}, kErrorRole);
    m_setupStorageNotice->setObjectName(QStringLiteral("setupStorageNotice"));
    setup->addWidget(m_setupStorageNotice);
    m_setupKeychainNotice = makeLabel(kKeychainWaiting, QStringLiteral("warning"));
    m_setupKeychainNotice->setObjectName(QStringLiteral("setupKeychainNotice"));
    m_setupKeychainNotice->setContentsMargins(8, 6, 8, 6);
    m_setupKeychainNotice->hide();
    setup->addWidget(m_setupKeychainNotice);
    m_setupError = makeLabel({}, kErrorRole);
    m_setupError->setObjectName(QStringLiteral("setupErrorLabel"));
    setup->addWidget(m_setupError);
    // In a button's text "&&" shows one ampersand, where a single one would mark a shortcut
    // letter. The accessible name is given in words for that reason.
    auto* createButton = new QPushButton(QStringLiteral("Benutzer anlegen && Starten"));
    createButton->setObjectName(QStringLiteral("createUserButton"));
    createButton->setAccessibleName(QStringLiteral("Benutzer anlegen und starten"));
    setup->addWidget(createButton);
    m_setupPage = makeCardPage(setupCard);

    // Sign-in.
    auto* signInCard = new QFrame;
    QVBoxLayout* signIn = startCard(signInCard, style());
    signIn->addWidget(makeLabel(QStringLiteral("Anmeldung"), QStringLiteral("title")));
    signIn->addWidget(makeLabel(QStringLiteral("Bitte wählen Sie Ihren Benutzer aus:")));
    m_userCombo = new QComboBox;
    signIn->addWidget(fieldLabel(QStringLiteral("Benutzer"), m_userCombo, QStringLiteral("userLabel")));
    m_userCombo->setObjectName(QStringLiteral("userCombo"));
    m_userCombo->setAccessibleName(QStringLiteral("Benutzer"));
    m_userCombo->view()->setTextElideMode(Qt::ElideRight);
    // A layout on the combo box itself: the stretch pushes the arrow to the right edge, 6 pixels
    // in, and keeps it there when the box changes its width.
    auto* arrowRow = new QHBoxLayout(m_userCombo);
    arrowRow->setContentsMargins(0, 0, 6, 0);
    arrowRow->addStretch();
    arrowRow->addWidget(dropDownArrow());
    signIn->addWidget(m_userCombo);
    // This row and the forced one below wrap their label and field, so rebuild can show one and
    // hide the other as a whole.
    m_passwordRow = new QWidget;
    auto* passwordLayout = new QVBoxLayout(m_passwordRow);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->addWidget(
        fieldLabel(QStringLiteral("Passwort"), m_password, QStringLiteral("passwordLabel")));
    passwordLayout->addWidget(m_password);
    signIn->addWidget(m_passwordRow);
    m_forcedRow = new QWidget;
    auto* forcedLayout = new QVBoxLayout(m_forcedRow);
    forcedLayout->setContentsMargins(0, 0, 0, 0);
    auto* notice =
        makeLabel(QStringLiteral("Sicherheitsupdate: Bitte legen Sie für Ihr Konto ab sofort zwingend ein "
                                 "sicheres Passwort fest."),
                  kErrorRole);
    notice->setObjectName(QStringLiteral("passwordNotice"));
    forcedLayout->addWidget(notice);
    forcedLayout->addWidget(fieldLabel(QStringLiteral("Neues Passwort festlegen"), m_newPassword,
                                       QStringLiteral("forcedPasswordLabel")));
    m_signInNewPasswordSlot = new QVBoxLayout;
    m_signInNewPasswordSlot->setContentsMargins(0, 0, 0, 0);
    forcedLayout->addLayout(m_signInNewPasswordSlot);
    signIn->addWidget(m_forcedRow);
    m_signInStorageNotice = makeLabel({}, kErrorRole);
    m_signInStorageNotice->setObjectName(QStringLiteral("signInStorageNotice"));
    signIn->addWidget(m_signInStorageNotice);
    m_signInKeychainNotice = makeLabel(kKeychainWaiting, QStringLiteral("warning"));
    m_signInKeychainNotice->setObjectName(QStringLiteral("signInKeychainNotice"));
    m_signInKeychainNotice->setContentsMargins(8, 6, 8, 6);
    m_signInKeychainNotice->hide();
    signIn->addWidget(m_signInKeychainNotice);
    m_signInError = makeLabel({}, kErrorRole);
    m_signInError->setObjectName(QStringLiteral("signInErrorLabel"));
    signIn->addWidget(m_signInError);
    m_loginButton = new QPushButton(QStringLiteral("Anmelden"));
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setAccessibleName(QStringLiteral("Anmelden"));
    signIn->addWidget(m_loginButton);
    m_signInPage = makeCardPage(signInCard);

    // The user table can't be opened: no card that would let anybody in.
    auto* unreachableCard = new QFrame;
    QVBoxLayout* unreachable = startCard(unreachableCard, style());
    m_unreachableTitle = makeLabel({}, QStringLiteral("title"));
    m_unreachableTitle->setObjectName(QStringLiteral("userDbUnreachableTitle"));
    unreachable->addWidget(m_unreachableTitle);
    m_unreachableText = makeLabel({}, kErrorRole);
    m_unreachableText->setObjectName(QStringLiteral("userDbUnreachableText"));
    // Lets the path and the reason be marked and copied, for instance to pass them on.
    m_unreachableText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unreachable->addWidget(m_unreachableText);
    unreachable->addWidget(
        makeLabel(QStringLiteral("Vexooffice versucht es im Hintergrund weiter; die "
                                 "Anmeldung erscheint, sobald die Datei erreichbar ist.")));
    m_unreachableStatus = makeLabel({}, QStringLiteral("muted"));
    m_unreachableStatus->setObjectName(QStringLiteral("userDbRetryStatus"));
    unreachable->addWidget(m_unreachableStatus);
    m_retryButton = new QPushButton(QStringLiteral("Erneut versuchen"));
    m_retryButton->setObjectName(QStringLiteral("retryUserDbButton"));
    m_retryButton->setAccessibleName(QStringLiteral("Erneut versuchen"));
    unreachable->addWidget(m_retryButton);
    m_unreachablePage = makeCardPage(unreachableCard);

    m_createButton = createButton;
    m_shell = new QWidget;
    m_faces = new QStackedWidget;
    m_faces->addWidget(m_setupPage);
    m_faces->addWidget(m_signInPage);
    m_faces->addWidget(m_unreachablePage);
    m_faces->addWidget(m_shell);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_faces);

    // Enter leads through the set-up card: from the name to the password, on to its repetition,
    // and from there to creating the user. The argument of runGuarded tells the two cards apart:
    // true creates the first user, false signs in.
    connect(m_newUsername, &QLineEdit::returnPressed, m_newPassword, qOverload<>(&QWidget::setFocus));
    connect(m_newPassword, &QLineEdit::returnPressed, this, &LoginGate::newPasswordEntered);
    connect(m_confirmPassword, &QLineEdit::returnPressed, this,
            [this]() { detach(runGuarded(true), m_log); });
    connect(createButton, &QPushButton::clicked, this, [this]() { detach(runGuarded(true), m_log); });
    connect(m_password, &QLineEdit::returnPressed, this, [this]() { detach(runGuarded(false), m_log); });
    connect(m_loginButton, &QPushButton::clicked, this, [this]() { detach(runGuarded(false), m_log); });
    // activated comes only from a choice made by the user, so setting the index in rebuildUserList
    // doesn't lead back into userChosen.
    connect(m_userCombo, &QComboBox::activated, this, &LoginGate::userChosen);
    connect(m_retryButton, &QPushButton::clicked, this, [this]() { detach(m_users.reopen(), m_log); });
    connect(&m_users, &UserDbController::changed, this, &LoginGate::rebuild);
    // A user created on the local stand-in file would be missing on every other workstation.
    m_storageNotice = m_users.fallbackNotice();
    connect(&m_users, &UserDbController::fallbackNoticeChanged, this, [this](const QString& notice) {
        m_storageNotice = notice;
        rebuild();
    });

    loadLastUser();
}

void LoginGate::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A field focused while the window was still hidden loses its focus when the window appears.
    if (QWidget* field = firstField())
        field->setFocus(Qt::OtherFocusReason);
}

// Where typing should start on the card now shown. rebuild uses it when the card or user changes,
// showEvent when the window appears.
QWidget* LoginGate::firstField() const {
    switch (face()) {
    case Face::Setup:
        return m_newUsername;
    case Face::SignIn:
        // isVisibleTo asks whether the row would show if the page did. isVisible would be false
        // while the window is still hidden, and the new-password field would be picked although
        // its row is not shown.
        return m_passwordRow->isVisibleTo(m_signInPage) ? static_cast<QWidget*>(m_password) : m_newPassword;
    case Face::Unreachable:
        return m_retryButton;
    case Face::Shell:
        // The program's own widget looks after its focus itself; showEvent skips a null field.
        return nullptr;
    }
    return nullptr;
}

// Replaces the page for a signed-in user. The old widget is deleted here and the new one belongs
// to the stack from now on, so the caller must not delete it.
void LoginGate::setShell(QWidget* shell) {
    // Noted before the removal, since the stack moves to another page as soon as its current one
    // is taken out.
    const bool showing = m_faces->currentWidget() == m_shell;
    m_faces->removeWidget(m_shell);
    delete m_shell;
    m_shell = shell;
    m_faces->addWidget(m_shell);
    if (showing)
        m_faces->setCurrentWidget(m_shell);
}

// Read from the stack rather than kept in a field, so it can't disagree with what is shown. A page
// that is none of the other three counts as sign-in.
LoginGate::Face LoginGate::face() const {
    if (m_faces->currentWidget() == m_shell)
        return Face::Shell;
    if (m_faces->currentWidget() == m_unreachablePage)
        return Face::Unreachable;
    return m_faces->currentWidget() == m_setupPage ? Face::Setup : Face::SignIn;
}

// Shows or hides the notice on both cards and puts its general text back, in case login had
// changed it to the one about the password. The waiting id is taken out by any call, so a sign-in
// is resumed at most once.
void LoginGate::setWaitingForKeychain(bool waiting) {
    m_waitingForKeychain = waiting;
    for (QLabel* notice : {m_setupKeychainNotice, m_signInKeychainNotice}) {
        notice->setText(kKeychainWaiting);
        notice->setVisible(waiting);
    }
    // A sign-in that waited for the keychain goes on, unless someone chose another user meanwhile.
    const std::optional<QString> pending = std::exchange(m_signInAwaitingKeychain, std::nullopt);
    // All of it must still hold: the keychain has answered, the sign-in card is up and the same
    // user is selected. The password typed earlier is still in the field, and login reads it from
    // there.
    if (!waiting && pending && face() == Face::SignIn && m_selectedUser && m_selectedUser->id == *pending)
        detach(runGuarded(false), m_log);
}

void LoginGate::addEyeAction(QLineEdit* field) {
    // The field offers no direct way to the button it makes for an action, so the buttons from
    // before are remembered and the one missing from this list is the new one.
    const QList<QToolButton*> before = field->findChildren<QToolButton*>();
    QAction* eye = field->addAction(eyeIcon(), QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("showPasswordAction"));
    eye->setToolTip(QStringLiteral("Passwort anzeigen"));
    // Its button is named by the action's text for screen readers.
    eye->setText(QStringLiteral("Passwort anzeigen"));
    // The flag is shared, so pressing one eye switches all three fields.
    connect(eye, &QAction::triggered, this, [this]() { setShowPassword(!m_showPassword); });
    // Reached by the keyboard too (the button the field made for the action): Tab goes from the field
    // to its eye, Space presses it.
    for (QToolButton* button : field->findChildren<QToolButton*>())
        if (!before.contains(button))
            button->setFocusPolicy(Qt::TabFocus);
}

void LoginGate::setShowPassword(bool show) {
    m_showPassword = show;
    const auto mode = show ? QLineEdit::Normal : QLineEdit::Password;
    for (QLineEdit* field : {m_password, m_newPassword, m_confirmPassword})
        field->setEchoMode(mode);
}

// Preselects the user who signed in last. The id is kept even if no user matches it yet, because
// the list may still be empty while the database is not open; rebuild looks for it again later.
void LoginGate::loadLastUser() {
    try {
        const QVariant stored = m_preferences.value(QString::fromLatin1(kLastUserKey));
        if (stored.isValid() && !stored.toString().isEmpty()) {
            m_lastUserId = stored.toString();
            for (const AppUser& u : m_users.users())
                if (u.id == *m_lastUserId)
                    m_selectedUser = u;
        }
    } catch (const std::exception&) {
        // Without the remembered user the first one of the list is offered.
    }
    // Stands outside the try block, so a card appears even if the preferences can't be read.
    rebuild();
}

// Puts the page in line with the controller and may be called at any time. The order of the tests
// matters: a current user wins, then a database that isn't ready, and only then an empty list.
// Were the list looked at first, an unopened database without users would bring up the set-up
// card.
void LoginGate::rebuild() {
    // The card shown until now. Focus moves only if the card or the user changes, so a rebuild in
    // the middle of typing doesn't pull the cursor away.
    const Face before = face();
    for (QLabel* notice : {m_setupStorageNotice, m_signInStorageNotice}) {
        notice->setText(m_storageNotice);
        notice->setVisible(!m_storageNotice.isEmpty());
    }
    if (m_users.currentUser()) {
        m_faces->setCurrentWidget(m_shell);
        setShowPassword(false);
        return;
    }
    if (!m_users.isReady()) {
        showUnreachable();
        if (before != Face::Unreachable)
            m_retryButton->setFocus();
        return;
    }
    const QList<AppUser>& users = m_users.users();
    if (users.isEmpty()) {
        // Adding the field to this layout takes it out of the other card, together with what was
        // typed. The tab order is set further down, after the move.
        m_setupNewPasswordSlot->addWidget(m_newPassword);
        m_newPassword->setPlaceholderText(QStringLiteral("Passwort (Pflichtfeld)"));
        m_setupError->setText(m_errorText);
        m_setupError->setVisible(!m_errorText.isEmpty());
        m_faces->setCurrentWidget(m_setupPage);
        setTabChain({m_newUsername, m_newPassword, m_confirmPassword, m_createButton});
        if (before != Face::Setup) {
            // Every card starts with its passwords hidden, whatever the last one showed.
            setShowPassword(false);
            firstField()->setFocus();
        }
        return;
    }

    // Noted before the selection is looked up anew, to tell at the end whether another user is now
    // selected.
    const std::optional<QString> previousId =
        m_selectedUser ? std::optional<QString>(m_selectedUser->id) : std::nullopt;
    // The selection is a copy and can be out of date, for instance after a password was set. It is
    // replaced by the entry with the same id, or dropped if that user is gone.
    if (m_selectedUser) {
        const QString id = m_selectedUser->id;
        m_selectedUser.reset();
        for (const AppUser& u : users)
            if (u.id == id)
                m_selectedUser = u;
    }
    // The remembered user comes second and the first of the list last. If "a" was selected and
    // then deleted, and "b" signed in last, "b" is selected.
    if (!m_selectedUser && m_lastUserId)
        for (const AppUser& u : users)
            if (u.id == *m_lastUserId)
                m_selectedUser = u;
    // The list isn't empty here, so first is valid and the selection is set for everything below.
    if (!m_selectedUser)
        m_selectedUser = users.first();

    rebuildUserList();
    m_signInNewPasswordSlot->addWidget(m_newPassword);
    m_newPassword->setPlaceholderText(QStringLiteral("Neues Passwort festlegen"));
    // Decides which half of the card shows: a password to check, or a new one that must be set
    // before going on.
    const bool hasPassword = m_selectedUser->hasPassword;
    m_passwordRow->setVisible(hasPassword);
    m_forcedRow->setVisible(!hasPassword);
    m_loginButton->setText(hasPassword ? QStringLiteral("Anmelden")
                                       : QStringLiteral("Speichern && Anmelden"));
    m_signInError->setText(m_errorText);
    m_signInError->setVisible(!m_errorText.isEmpty());
    m_faces->setCurrentWidget(m_signInPage);
    setTabChain({m_userCombo, hasPassword ? m_password : m_newPassword, m_loginButton});
    if (before != Face::SignIn)
        setShowPassword(false);
    // A new error for the same user leaves the focus where it is; login moves it itself after a
    // wrong password.
    if (before != Face::SignIn || previousId != m_selectedUser->id)
        firstField()->setFocus();
}

// Fills the card from the controller's last failure. Without a recorded one the database simply
// hasn't been opened yet, and the wording for a single workstation is used.
void LoginGate::showUnreachable() {
    const std::optional<UserDbController::OpenFailure>& failure = m_users.openFailure();
    const bool shared = failure && failure->shared;
    m_unreachableTitle->setText(shared ? QStringLiteral("Gemeinsame Benutzer-Datenbank nicht erreichbar")
                                       : QStringLiteral("Benutzer-Datenbank nicht geöffnet"));
    QString text;
    if (failure)
        text =
            (shared ? QStringLiteral("Die Benutzer-Datenbank im gemeinsamen Ordner ist nicht erreichbar:\n")
                    : QStringLiteral("Die Benutzer-Datenbank dieses Arbeitsplatzes lässt sich nicht "
                                     "öffnen:\n")) +
            QDir::toNativeSeparators(failure->path) + QStringLiteral("\nGrund: ") + failure->reason;
    else
        text = QStringLiteral("Die Benutzer-Datenbank ist noch nicht geöffnet.");
    m_unreachableText->setText(text);
    m_unreachableStatus->setText(m_users.isReopening() ? QStringLiteral("Neuer Versuch läuft …") : QString());
    m_unreachableStatus->setVisible(m_users.isReopening());
    m_faces->setCurrentWidget(m_unreachablePage);
}

// Refills the list and marks the selected user. The id travels as the item's data, so a choice is
// traced back by id and not by the name shown.
void LoginGate::rebuildUserList() {
    // Clearing and refilling changes the current index several times; nobody should be told of
    // these steps.
    const QSignalBlocker block(m_userCombo);
    m_userCombo->clear();
    for (const AppUser& u : m_users.users()) {
        m_userCombo->addItem(u.hasPassword ? appIcon(AppIcon::Lock) : QIcon(), u.username, u.id);
        // The entry just added is the last one: after the third user the count is 3 and the index
        // 2.
        if (m_selectedUser && u.id == m_selectedUser->id)
            m_userCombo->setCurrentIndex(m_userCombo->count() - 1);
    }
}

// Turns the chosen row into a user by its id. If that id is no longer in the controller's list,
// the selection stays as it was.
void LoginGate::userChosen(int index) {
    if (m_busy)
        return; // a sign-in is being checked for the user chosen before
    const QString id = m_userCombo->itemData(index).toString();
    for (const AppUser& u : m_users.users())
        if (u.id == id)
            m_selectedUser = u;
    // Drops a sign-in that was waiting for the keychain, so that the answer doesn't sign in
    // someone who has stepped back.
    m_signInAwaitingKeychain.reset();
    m_signInKeychainNotice->setText(kKeychainWaiting);
    // The error and the typed passwords belong to the user chosen before. The error has to be
    // cleared ahead of rebuild, which would show it again.
    m_errorText.clear();
    m_password->clear();
    m_newPassword->clear();
    rebuild();
}

// Keeps the text in a member so that it survives later rebuilds; an empty one hides the label.
// Since rebuild runs here, the selection may be a fresh copy afterwards, or another user.
void LoginGate::setErrorText(const QString& text) {
    m_errorText = text;
    rebuild();
}

// The field serves two cards, so what Enter does depends on the one shown: set-up still wants the
// repetition, sign-in is ready to go.
void LoginGate::newPasswordEntered() {
    if (face() == Face::Setup)
        m_confirmPassword->setFocus();
    else
        detach(runGuarded(false), m_log);
}

void LoginGate::rememberUser(const QString& id) {
    try {
        m_preferences.setValue(QString::fromLatin1(kLastUserKey), id);
    } catch (const std::exception&) {
        // Only a convenience: the next start preselects another user.
    }
}

QCoro::Task<> LoginGate::runGuarded(bool createFirstUser) {
    // One run at a time: a double click must not create two first users.
    if (m_busy)
        co_return;
    QPointer<LoginGate> self(this);
    // There is no wait between the test above and this line, so on the one GUI thread a second run
    // can't slip in between.
    m_busy = true;
    // The user list stays put while a password is checked.
    m_userCombo->setEnabled(false);
    try {
        if (createFirstUser)
            co_await createUser();
        else
            co_await login();
    } catch (const std::exception& e) {
        // The card stays as it is and says what went wrong; the cause also goes to the log.
        const QString reason = platform::errorText(e);
        m_log.error(QStringLiteral("Anmeldung fehlgeschlagen: ") + reason);
        if (self)
            setErrorText((createFirstUser ? QStringLiteral("Der Benutzer konnte nicht gespeichert werden: ")
                                          : QStringLiteral("Die Anmeldung ist fehlgeschlagen: ")) +
                         reason);
    }
    // Reached after a success, an early return and a caught exception alike, so the card doesn't
    // stay locked. If the widget is gone there is nothing left to unlock.
    if (self) {
        m_busy = false;
        m_userCombo->setEnabled(true);
    }
}

// Checks the password of the selected user, or stores a first one for a user without, and then
// signs that user in. It can also end without an error and without a sign-in, when it has to wait
// for the keychain; setWaitingForKeychain then starts it again.
QCoro::Task<> LoginGate::login() {
    QPointer<LoginGate> self(this);
    // Has to come before the selection is read, because it runs rebuild and that may replace the
    // selection.
    setErrorText({});
    if (!m_selectedUser) {
        setErrorText(QStringLiteral("Bitte wählen Sie einen Benutzer aus."));
        co_return;
    }
    // A copy, since the selection can change during the waits below while the check must stay with
    // one user.
    const AppUser user = *m_selectedUser;
    if (user.hasPassword) {
        const QString password = m_password->text();
        if (password.isEmpty()) {
            setErrorText(QStringLiteral("Bitte geben Sie Ihr Passwort ein."));
            co_return;
        }
        // A password an older version kept in the keychain can only be checked once it answers.
        // The card stays free meanwhile: another user may sign in while this one waits.
        if (user.passwordHash.isEmpty() && m_waitingForKeychain) {
            m_signInKeychainNotice->setText(kKeychainWaitingForPassword);
            // Only the id is noted. Returning lets runGuarded unlock the user list, so somebody
            // else can be chosen in the meantime.
            m_signInAwaitingKeychain = user.id;
            co_return;
        }
        bool ok = co_await m_users.verifyPassword(user.id, password);
        if (!self)
            co_return;
        // The hash in the copy was empty when the run began. If the controller's list now holds
        // one for the same id, the first answer may rest on an entry that had just moved, so the
        // same password is checked once more. With a hash from the start, the first answer stands.
        if (!ok && user.passwordHash.isEmpty()) {
            // The keychain's entry may have moved into the file while it was read: check the file's form.
            const bool movedMeanwhile =
                std::any_of(m_users.users().begin(), m_users.users().end(),
                            [&](const AppUser& u) { return u.id == user.id && !u.passwordHash.isEmpty(); });
            if (movedMeanwhile)
                ok = co_await m_users.verifyPassword(user.id, password);
            if (!self)
                co_return;
        }
        if (!ok) {
            // Comes before the focus is set, as it rebuilds the card.
            setErrorText(QStringLiteral("Falsches Passwort! Bitte versuchen Sie es erneut."));
            // The typed text stays for a look at it; typing anew replaces it.
            m_password->setFocus();
            m_password->selectAll();
            co_return;
        }
    } else {
        const QString password = m_newPassword->text();
        if (password.isEmpty()) {
            setErrorText(
                QStringLiteral("Aus Sicherheitsgründen ist ab sofort ein Passwort zwingend erforderlich."));
            co_return;
        }
        // If storing fails, the exception passes through to runGuarded: nobody is signed in and
        // the typed password stays for another try.
        co_await m_users.setPassword(user.id, password);
        if (!self)
            co_return;
        m_newPassword->clear();
        setShowPassword(false);
    }
    // Sign in exactly the user whose password was checked, as stored now (the choice in the list
    // may have moved while the check ran).
    std::optional<AppUser> checked;
    // Looked up again because the user may have been changed or deleted during the waits. If the
    // id is gone, the sign-in ends with a message even though the password was right.
    for (const AppUser& u : m_users.users())
        if (u.id == user.id)
            checked = u;
    if (!checked) {
        setErrorText(QStringLiteral("Bitte wählen Sie einen Benutzer aus."));
        co_return;
    }
    m_selectedUser = checked;
    const AppUser signedInUser = *checked;
    rememberUser(signedInUser.id);
    // Emptied before the card disappears, so the next sign-in doesn't start with this password in
    // the field.
    m_password->clear();
    m_users.setCurrentUser(signedInUser);
    // Comes last, so that listeners find the current user already set in the controller.
    Q_EMIT signedIn(signedInUser);
}

// Creates the first user from the set-up card and signs them in. The checks run in a fixed order
// and the first that fails gives the message, so one error shows at a time.
QCoro::Task<> LoginGate::createUser() {
    QPointer<LoginGate> self(this);
    setErrorText({});
    // A user may have appeared since the card was shown; this way only works for an empty list.
    if (!m_users.users().isEmpty())
        co_return;
    // Spaces around the name don't count: "  Anna " becomes "Anna", and a name of spaces alone is
    // refused as empty. The password is taken exactly as typed.
    const QString name = m_newUsername->text().trimmed();
    if (name.isEmpty()) {
        setErrorText(QStringLiteral("Bitte geben Sie einen Benutzernamen ein."));
        co_return;
    }
    const QString password = m_newPassword->text();
    // Tested before the comparison, because two empty fields are equal and would pass it.
    if (password.isEmpty()) {
        setErrorText(QStringLiteral("Ein Passwort ist zwingend erforderlich."));
        co_return;
    }
    if (password != m_confirmPassword->text()) {
        setErrorText(QStringLiteral("Die Passwörter stimmen nicht überein."));
        co_return;
    }
    if (kReservedNames.contains(name.toLower())) {
        setErrorText(QStringLiteral("Dieser Benutzername ist nicht zulässig: „Gast“, „Unbekannt“ und "
                                    "„Kein Benutzer“ sind für das Programm reserviert."));
        co_return;
    }
    // Without a usable user database the new user would be gone at the next start.
    if (!m_users.isOpen())
        throw platform::StorageError(QStringLiteral("Die Benutzerdatenbank ist nicht geöffnet."));
    // If this throws, runGuarded shows the reason and the fields keep their text for another try.
    // The user returned is the one signed in below.
    const AppUser user = co_await m_users.addUser(name, password);
    if (!self)
        co_return;
    rememberUser(user.id);
    // Emptied so that neither name nor passwords are left over should the set-up card appear
    // again.
    m_newUsername->clear();
    m_newPassword->clear();
    m_confirmPassword->clear();
    m_users.setCurrentUser(user);
    Q_EMIT signedIn(user);
}

} // namespace vexo::core::ui::users
