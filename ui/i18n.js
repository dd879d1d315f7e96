// String tables and text functions of the page. Loaded first, before anything
// is shown, so the root element carries the right language and direction
// from the first paint. Publishes KV_I18N and nothing else.
(function () {
  'use strict';

  // Arabic is the page's main language. Every key of AR is in EN in the same
  // order; EN adds the singular forms that Arabic does not need.
  const AR = {
    tagline: "إنترنت آمن وخاص في سوريا",
    signin: "تسجيل الدخول",
    email: "البريد الإلكتروني",
    password: "كلمة السر",
    forgot: "نسيت كلمة السر؟",
    show_password: "إظهار كلمة السر",
    hide_password: "إخفاء كلمة السر",
    continue: "متابعة",
    no_account: "ليس لديك حساب؟",
    create_account: "إنشاء حساب",
    have_account: "لديك حساب؟",
    min_chars: "8 أحرف على الأقل",
    terms_a: "بإنشاء الحساب توافق على ",
    terms: "الشروط",
    terms_b: " و",
    aup: "الاستخدام المقبول",
    terms_c: ".",
    back: "رجوع",
    verify_email: "تأكيد البريد الإلكتروني",
    code_sent: "أرسلنا رمزاً من 6 أرقام إلى ",
    code: "الرمز",
    confirm: "تأكيد",
    resend: "إعادة إرسال الرمز",
    resend_in: "إعادة الإرسال بعد $1",
    resent: "أرسلنا رمزاً جديداً.",
    reset_title: "استعادة كلمة السر",
    send_code: "إرسال الرمز",
    new_password_title: "كلمة سر جديدة",
    new_password: "كلمة السر الجديدة",
    save_signin: "حفظ وتسجيل الدخول",
    settings: "الإعدادات",
    state_off: "غير محمي",
    state_connecting: "جارٍ الاتصال…",
    state_on: "محمي",
    caption_off: "المواقع ترى عنوانك الحقيقي",
    caption_on: "سوريا، شبكة سيريتل $1",
    connect: "اتصال",
    cancel: "إلغاء",
    disconnect: "قطع الاتصال",
    top_up: "شحن الرصيد",
    address_type: "نوع العنوان",
    rotating: "متغيّر",
    sticky: "ثابت",
    new_address: "عنوان جديد",
    balance: "الرصيد",
    until: "حتى $1",
    details: "تفاصيل الاتصال",
    duration: "المدة",
    data: "البيانات",
    received: "المستلَم",
    sent: "المرسَل",
    close: "إغلاق",
    step_of: "الخطوة $1 من 3",
    step_amount: "الكمية",
    step_method: "طريقة الدفع",
    step_pay: "الدفع",
    total: "المجموع",
    next: "التالي",
    prev: "السابق",
    loading: "جارٍ التحميل…",
    qr: "رمز QR لعنوان الدفع",
    amount_to_send: "المبلغ المطلوب إرساله",
    copy_amount: "نسخ المبلغ",
    network: "الشبكة",
    address: "العنوان",
    copy_address: "نسخ العنوان",
    copy_account: "نسخ الحساب",
    name: "الاسم",
    copied: "تم النسخ",
    reference: "رقم العملية",
    check_payment: "تحقق من الدفع",
    tx_toggle: "أرسلت المبلغ ولا تظهر الدفعة؟",
    tx_label: "رقم العملية ",
    check: "تحقق",
    new_order: "طلب جديد",
    done: "تم",
    m_shamcash: "شام كاش",
    m_syriatel: "سيريتل كاش",
    to_syriatel: "رقم سيريتل كاش",
    to_shamcash: "حساب شام كاش",
    syp: "$1 ل.س",
    pay_paid: "وصلت الدفعة. أُضيف $1 إلى رصيدك.",
    pay_expired: "انتهت مهلة هذا الطلب. ابدأ طلباً جديداً إن لم تدفع بعد.",
    pay_retry: "لا يمكننا التحقق منها الآن. سنعيد المحاولة تلقائياً.",
    pay_review: "دفعتك قيد التحقق. يُضاف الرصيد بعد تأكيدها.",
    pay_checking: "جارٍ التحقق من العملية…",
    pay_got: "وصل $1 من $2. ",
    pay_auto: "تظهر الدفعة هنا وحدها عند وصولها. ",
    pay_left: "المهلة $1 دقيقة.",
    paid_title: "تمت إضافة $1",
    paid_balance: "رصيدك الآن $1",
    change: "تغيير",
    sessions: "الجلسات",
    usage: "الاستهلاك",
    orders: "الطلبات",
    autostart: "التشغيل مع النظام",
    account_site: "الحساب على الموقع",
    sign_out: "تسجيل الخروج",
    version: "الإصدار $1",
    sign_out_q: "تسجيل الخروج؟",
    sign_out_text: "سيُقطع الاتصال ويُحذف هذا الجهاز من حسابك.",
    change_email: "تغيير البريد الإلكتروني",
    new_email: "البريد الإلكتروني الجديد",
    current_password: "كلمة السر الحالية",
    save: "حفظ",
    enter_current: "أدخل كلمة السر الحالية.",
    password_changed: "تم تغيير كلمة السر.",
    current_wrong: "كلمة السر الحالية غير صحيحة.",
    same_email: "هذا بريدك الإلكتروني الحالي.",
    enter_password: "أدخل كلمة السر.",
    end_others: "إنهاء الجلسات الأخرى",
    end_others_q: "إنهاء الجلسات الأخرى؟",
    end_others_text: "سيحتاج كل جهاز آخر إلى تسجيل الدخول من جديد.",
    end: "إنهاء",
    end_q: "إنهاء هذه الجلسة؟",
    this_device: "هذا الجهاز",
    last_active: "آخر نشاط $1",
    session: "جلسة",
    period: "الفترة",
    days_7: "7 أيام",
    days_30: "30 يوماً",
    days_90: "90 يوماً",
    daily_usage: "الاستهلاك اليومي",
    by_source: "حسب المصدر",
    src_proxy: "البروكسي والإضافة",
    src_device: "جهاز",
    st_paid: "مدفوع",
    st_review: "قيد المراجعة",
    no_orders: "لا توجد طلبات بعد.",
    label_app: "تطبيق $1",
    label_ext: "إضافة $1",
    label_on: "$1 على $2",
    label_pc: "تطبيق الحاسوب",
    label_browser_on: "متصفح على $1",
    label_unknown: "جهاز غير معروف",
    hours: "$1 ساعة",
    minutes: "$1 دقيقة",
    seconds: "$1 ثانية",
    pw_locked_wait: "محاولات كثيرة. حاول بعد $1.",
    pw_locked: "محاولات كثيرة. حاول لاحقاً.",
    rate_wait: "طلبات كثيرة. حاول بعد $1.",
    rate: "طلبات كثيرة. حاول لاحقاً.",
    e_email_invalid: "أدخل بريداً إلكترونياً صحيحاً.",
    e_password_invalid: "البريد الإلكتروني أو كلمة السر غير صحيحة.",
    e_password_weak: "كلمة السر من 8 إلى 128 حرفاً.",
    e_email_taken: "لهذا البريد حساب من قبل. سجّل الدخول بدلاً من ذلك.",
    e_code_invalid: "الرمز غير صحيح.",
    e_code_expired: "انتهت صلاحية هذا الرمز. اطلب رمزاً جديداً.",
    e_code_locked: "محاولات كثيرة. اطلب رمزاً جديداً.",
    e_mail_failed: "تعذّر إرسال الرمز. أعد المحاولة.",
    e_fields: "أدخل بريدك الإلكتروني وكلمة السر.",
    e_unauthorized: "انتهت جلستك. سجّل الدخول من جديد.",
    e_mode_invalid: "تعذّر تغيير نوع العنوان.",
    e_gb_invalid: "اختر الكمية.",
    e_method_invalid: "اختر طريقة الدفع.",
    e_method_unavailable: "طريقة الدفع هذه غير متاحة الآن.",
    e_rate_unavailable: "سعر الصرف غير متاح الآن. حاول بعد قليل.",
    e_reference_invalid: "رقم العملية غير صحيح.",
    e_reference_used: "رقم العملية هذا مستخدم من قبل.",
    e_reference_retry_limit: "محاولات كثيرة بهذا الرقم. تواصل معنا.",
    e_order_closed: "هذا الطلب مدفوع من قبل.",
    e_tx_limit: "محاولات كثيرة. حاول بعد ساعة.",
    e_gateway_unavailable: "لا يمكننا التحقق من الدفع الآن. حاول بعد قليل.",
    e_not_found: "الطلب غير موجود.",
    e_no_methods: "لا توجد طريقة دفع متاحة الآن.",
    e_network: "تعذّر الوصول إلى الخادم. تحقق من اتصالك بالإنترنت.",
    e_server: "حدث خطأ ما. أعد المحاولة.",
    ea_password_invalid: "كلمة السر غير صحيحة.",
    ea_email_taken: "هذا البريد يخص حساباً آخر.",
    ea_later: "لا يمكن إجراء ذلك الآن. حاول لاحقاً.",
    t_device_limit: "وصلت إلى 5 أجهزة. احذف جهازاً من حسابك على الموقع.",
    t_service_missing: "خدمة الاتصال غير مثبّتة. أعد تثبيت التطبيق.",
    t_helper_denied: "لم يُمنح إذن الاتصال.",
    t_helper_missing: "ثبّت الحزمة polkit ثم أعد المحاولة.",
    t_wg_missing: "ثبّت الحزمة wireguard-tools ثم أعد المحاولة.",
    t_tunnel_failed: "تعذّر الاتصال. أعد المحاولة.",
    other_device_title: "حسابك متصل الآن على جهاز آخر",
    free_and_connect: "قطع الجهاز الآخر ثم الاتصال",
    add_device: "إضافة جهاز \u200E$1 في الشهر",
    r_not_found: "لا توجد عملية بهذا الرقم. تحقق منه وأدخله من جديد.",
    r_outgoing: "هذه العملية ليست تحويلاً إلينا.",
    r_failed: "فشلت هذه العملية.",
    r_other_amount: "مبلغ العملية لا يطابق الطلب.",
    r_other_currency: "عملة التحويل لا تطابق عملة الطلب.",
    r_too_old: "هذه العملية قديمة جداً.",
    r_later: "لا يمكننا التحقق منها الآن. حاول بعد قليل.",
    r_other: "تعذّر قبول هذه العملية.",
    x_pending: "لم تتأكد العملية على الشبكة بعد. انتظر بضع دقائق.",
    x_not_found: "العملية غير موجودة على الشبكة.",
    x_failed: "فشلت العملية على الشبكة.",
    x_not_usdt: "هذه العملية ليست تحويل USDT.",
    x_not_ours: "هذه العملية ليست إلى عنوانك لدينا.",
  };

  const EN = {
    tagline: "Secure, private internet in Syria",
    signin: "Sign in",
    email: "Email",
    password: "Password",
    forgot: "Forgot password?",
    show_password: "Show password",
    hide_password: "Hide password",
    continue: "Continue",
    no_account: "No account yet?",
    create_account: "Create account",
    have_account: "Already have an account?",
    min_chars: "At least 8 characters",
    terms_a: "By creating an account you agree to the ",
    terms: "Terms",
    terms_b: " and the ",
    aup: "Acceptable Use Policy",
    terms_c: ".",
    back: "Back",
    verify_email: "Verify your email",
    code_sent: "We sent a 6-digit code to ",
    code: "Code",
    confirm: "Confirm",
    resend: "Resend code",
    resend_in: "Resend in $1",
    resent: "A new code is on its way.",
    reset_title: "Reset password",
    send_code: "Send code",
    new_password_title: "New password",
    new_password: "New password",
    save_signin: "Save and sign in",
    settings: "Settings",
    state_off: "Unprotected",
    state_connecting: "Connecting…",
    state_on: "Protected",
    caption_off: "Websites can see your real address",
    caption_on: "Syria, Syriatel $1",
    connect: "Connect",
    cancel: "Cancel",
    disconnect: "Disconnect",
    top_up: "Top up",
    address_type: "Address type",
    rotating: "Rotating",
    sticky: "Sticky",
    new_address: "New address",
    balance: "Balance",
    until: "Until $1",
    details: "Connection details",
    duration: "Duration",
    data: "Data",
    received: "Received",
    sent: "Sent",
    close: "Close",
    step_of: "Step $1 of 3",
    step_amount: "Amount",
    step_method: "Payment method",
    step_pay: "Payment",
    total: "Total",
    next: "Next",
    prev: "Back",
    loading: "Loading…",
    qr: "QR code of the payment address",
    amount_to_send: "Amount to send",
    copy_amount: "Copy amount",
    network: "Network",
    address: "Address",
    copy_address: "Copy address",
    copy_account: "Copy account",
    name: "Name",
    copied: "Copied",
    reference: "Transaction number",
    check_payment: "Check payment",
    tx_toggle: "Sent it, but the payment is not showing?",
    tx_label: "Transaction ID ",
    check: "Check",
    new_order: "New order",
    done: "Done",
    m_shamcash: "ShamCash",
    m_syriatel: "Syriatel Cash",
    to_syriatel: "Syriatel Cash number",
    to_shamcash: "ShamCash account",
    syp: "$1 SYP",
    pay_paid: "Payment received. $1 was added to your balance.",
    pay_expired: "This order has expired. Start a new one if you have not paid yet.",
    pay_retry: "We cannot check it right now. We will try again automatically.",
    pay_review: "Your payment is being checked. The balance is added once it is confirmed.",
    pay_checking: "Checking the transaction…",
    pay_got: "$1 of $2 received. ",
    pay_auto: "The payment shows up here by itself when it arrives. ",
    pay_left: "Time left: $1 min.",
    paid_title: "$1 added",
    paid_balance: "Your balance is now $1",
    change: "Change",
    sessions: "Sessions",
    usage: "Usage",
    orders: "Orders",
    autostart: "Start with the system",
    account_site: "Account on the website",
    sign_out: "Sign out",
    version: "Version $1",
    sign_out_q: "Sign out?",
    sign_out_text: "This disconnects and removes this device from your account.",
    change_email: "Change email",
    new_email: "New email",
    current_password: "Current password",
    save: "Save",
    enter_current: "Enter your current password.",
    password_changed: "Your password was changed.",
    current_wrong: "The current password is incorrect.",
    same_email: "This is already your email.",
    enter_password: "Enter your password.",
    end_others: "End other sessions",
    end_others_q: "End other sessions?",
    end_others_text: "Every other device will have to sign in again.",
    end: "End",
    end_q: "End this session?",
    this_device: "This device",
    last_active: "Last active $1",
    session: "Session",
    period: "Period",
    days_7: "7 days",
    days_30: "30 days",
    days_90: "90 days",
    daily_usage: "Daily usage",
    by_source: "By source",
    src_proxy: "Proxy and extension",
    src_device: "Device",
    st_paid: "Paid",
    st_review: "In review",
    no_orders: "No orders yet.",
    label_app: "$1 app",
    label_ext: "$1 extension",
    label_on: "$1 on $2",
    label_pc: "Desktop app",
    label_browser_on: "Browser on $1",
    label_unknown: "Unknown device",
    hours: "$1 hours",
    hours_1: "$1 hour",
    minutes: "$1 minutes",
    minutes_1: "$1 minute",
    seconds: "$1 seconds",
    seconds_1: "$1 second",
    pw_locked_wait: "Too many attempts. Try again in $1.",
    pw_locked: "Too many attempts. Try again later.",
    rate_wait: "Too many requests. Try again in $1.",
    rate: "Too many requests. Try again later.",
    e_email_invalid: "Enter a valid email.",
    e_password_invalid: "Incorrect email or password.",
    e_password_weak: "Use 8 to 128 characters.",
    e_email_taken: "This email already has an account. Sign in instead.",
    e_code_invalid: "Incorrect code.",
    e_code_expired: "This code has expired. Request a new one.",
    e_code_locked: "Too many attempts. Request a new code.",
    e_mail_failed: "We could not send the code. Try again.",
    e_fields: "Enter your email and password.",
    e_unauthorized: "Your session has ended. Sign in again.",
    e_mode_invalid: "Could not change the address type.",
    e_gb_invalid: "Choose an amount.",
    e_method_invalid: "Choose a payment method.",
    e_method_unavailable: "This payment method is not available right now.",
    e_rate_unavailable: "The exchange rate is not available right now. Try again shortly.",
    e_reference_invalid: "Incorrect transaction number.",
    e_reference_used: "This transaction number has already been used.",
    e_reference_retry_limit: "Too many tries with this number. Contact us.",
    e_order_closed: "This order is already paid.",
    e_tx_limit: "Too many attempts. Try again in an hour.",
    e_gateway_unavailable: "We cannot check the payment right now. Try again shortly.",
    e_not_found: "Order not found.",
    e_no_methods: "No payment method is available right now.",
    e_network: "Cannot reach the server. Check your internet connection.",
    e_server: "Something went wrong. Try again.",
    ea_password_invalid: "Incorrect password.",
    ea_email_taken: "This email belongs to another account.",
    ea_later: "This cannot be done right now. Try again later.",
    t_device_limit: "You have reached 5 devices. Remove one from your account on the website.",
    t_service_missing: "The connection service is not installed. Reinstall the app.",
    t_helper_denied: "Permission to connect was not granted.",
    t_helper_missing: "Install the polkit package, then try again.",
    t_wg_missing: "Install the wireguard-tools package, then try again.",
    t_tunnel_failed: "Could not connect. Try again.",
    other_device_title: "Your account is connected on another device",
    free_and_connect: "Switch to this device",
    add_device: "Add a device, $1 a month",
    r_not_found: "No transaction with this number. Check it and enter it again.",
    r_outgoing: "This transaction is not a transfer to us.",
    r_failed: "This transaction failed.",
    r_other_amount: "The transaction amount does not match the order.",
    r_other_currency: "The transaction currency does not match the order.",
    r_too_old: "This transaction is too old.",
    r_later: "We cannot check it right now. Try again shortly.",
    r_other: "We could not accept this transaction.",
    x_pending: "The transaction is not confirmed on the network yet. Wait a few minutes.",
    x_not_found: "Transaction not found on the network.",
    x_failed: "The transaction failed on the network.",
    x_not_usdt: "This transaction is not a USDT transfer.",
    x_not_ours: "This transaction is not to your address with us.",
  };

  const hasOwn = Object.hasOwn || ((o, k) => Object.prototype.hasOwnProperty.call(o, k));

  function chooseLang() {
    let forced = null;
    try {
      forced = new URLSearchParams(window.location.search).get('lang');
    } catch (_) {
      forced = null;
    }
    if (forced === 'ar' || forced === 'en') return forced;
    const nav = window.navigator || {};
    const list = nav.languages;
    let first = '';
    if (list && typeof list.length === 'number') first = list.length > 0 ? list[0] : '';
    else first = nav.language || '';
    const base = String(first || '').toLowerCase().split('-')[0];
    return base === 'ar' ? 'ar' : 'en';
  }

  const lang = chooseLang();
  const table = lang === 'ar' ? AR : EN;

  const root = document.documentElement;
  root.setAttribute('lang', lang);
  root.setAttribute('dir', lang === 'ar' ? 'rtl' : 'ltr');

  function raw(key) {
    if (hasOwn(table, key)) return table[key];
    if (hasOwn(AR, key)) return AR[key];
    return null;
  }

  function argText(args, n) {
    const v = args[n - 1];
    return v === null || v === undefined ? '' : String(v);
  }

  // "$1" to "$9" wherever they stand. The replacement is a function so that
  // "$&" or "$'" inside a value (a service text, an address) is written as it
  // stands instead of being read as a replacement pattern.
  const PLACEHOLDER = /\$([1-9])/g;

  function L(key, ...args) {
    const text = raw(key);
    if (text === null) return String(key);
    return text.replace(PLACEHOLDER, (_, d) => argText(args, Number(d)));
  }

  // The same text as parts for fill(): literal pieces as texts, each value as
  // a ["bdi", text] pair so that it is written as an isolated run.
  function LP(key, ...args) {
    const text = raw(key);
    if (text === null) return [String(key)];
    const parts = [];
    let at = 0;
    for (const m of text.matchAll(PLACEHOLDER)) {
      if (m.index > at) parts.push(text.slice(at, m.index));
      parts.push(['bdi', argText(args, Number(m[1]))]);
      at = m.index + m[0].length;
    }
    if (at < text.length) parts.push(text.slice(at));
    return parts;
  }

  // The service names sessions and devices in Arabic. In English the known
  // label shapes are matched and rebuilt from the English texts. The order
  // matters: label_pc also fits label_app, and a browser label also fits
  // label_on, so the more specific pattern comes first.
  const LABELS = ['label_pc', 'label_unknown', 'label_browser_on', 'label_app', 'label_ext', 'label_on'];

  function escapeRe(s) {
    return s.replace(/[\\^$.*+?()[\]{}|/-]/g, '\\$&');
  }

  const labelPatterns = LABELS.map((key) => {
    const pieces = AR[key].split(/\$[1-9]/).map(escapeRe);
    return { key, re: new RegExp('^' + pieces.join('([\\s\\S]+?)') + '$') };
  });

  function sessionName(text) {
    if (text === null || text === undefined) return '';
    const s = String(text);
    if (lang === 'ar' || s === '') return s;
    for (const p of labelPatterns) {
      const m = p.re.exec(s);
      if (m) return L(p.key, ...m.slice(1));
    }
    return s;
  }

  function apply() {
    for (const el of document.querySelectorAll('[data-i18n]')) {
      el.textContent = L(el.getAttribute('data-i18n'));
    }
    for (const el of document.querySelectorAll('[data-i18n-aria]')) {
      el.setAttribute('aria-label', L(el.getAttribute('data-i18n-aria')));
    }
    for (const el of document.querySelectorAll('[data-i18n-ph]')) {
      el.setAttribute('placeholder', L(el.getAttribute('data-i18n-ph')));
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', apply, { once: true });
  } else {
    apply();
  }

  window.KV_I18N = Object.freeze({ lang, L, LP, sessionName, apply });
})();
