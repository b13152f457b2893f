export default {
  title: 'Brimholt2',
  subtitle: 'Εκκινητής παιχνιδιού',
  nav: { register: 'Εγγραφή', support: 'Υποστήριξη', forum: 'Φόρουμ', home: 'Αρχική', shop: 'Κατάστημα' },
  news: { title: 'Νέα', loading: 'Φόρτωση νέων...', error: 'Δεν ήταν δυνατή η φόρτωση των νέων.', readMore: 'Περισσότερα', tag: 'Νέα' },
  status: {
    waiting: 'Αναμονή...', checking: 'Έλεγχος αρχείων...', downloading: 'Λήψη: {{file}}',
    complete: 'Όλα τα αρχεία είναι ενημερωμένα!', error: 'Σφάλμα: {{message}}', waiting_for_game: 'Αναμονή για το κλείσιμο του παιχνιδιού...',
    verified: 'Όλα τα αρχεία επαληθεύτηκαν', launcherUpdate: 'Ενημέρωση του εκκινητή στην v{{version}}...',
  },
  buttons: {
    play: 'ΞΕΚΙΝΑ', retry: 'ΕΠΑΝΑΛΗΨΗ', updating: 'ΕΝΗΜΕΡΩΣΗ...', settings: 'Ρυθμίσεις', repair: 'Επιδιόρθωση',
    discord: 'Discord', website: 'Ιστότοπος', minimize: 'Ελαχιστοποίηση', close: 'Κλείσιμο',
  },
  tooltip: { multiClient: 'Κρατήστε πατημένο το CTRL + κλικ για να ανοίξουν 2 πελάτες' },
  config: {
    title: 'Ρυθμίσεις παιχνιδιού', resolution: 'Ανάλυση', windowMode: 'Λειτουργία παραθύρου', windowed: 'Σε παράθυρο', fullscreen: 'Πλήρης οθόνη',
    brightness: 'Φωτεινότητα', shadows: 'Σκιές', shadowNone: 'Καμία', shadowGround: 'Μόνο έδαφος', shadowAll: 'Όλες',
    effects: 'Εφέ', effectsLow: 'Χαμηλά', effectsMedium: 'Μεσαία', effectsHigh: 'Υψηλά', musicVolume: 'Ένταση μουσικής',
    soundVolume: 'Ένταση ήχων', language: 'Γλώσσα', save: 'Αποθήκευση', cancel: 'Ακύρωση', loading: 'Φόρτωση ρυθμίσεων...',
    hint: 'Οι αλλαγές ισχύουν από την επόμενη εκκίνηση του παιχνιδιού.', gameRunning: 'Κλείστε το παιχνίδι πριν αλλάξετε τις ρυθμίσεις του.',
    saveError: 'Δεν ήταν δυνατή η αποθήκευση των ρυθμίσεων.', loadError: 'Δεν ήταν δυνατή η φόρτωση των ρυθμίσεων.',
  },
  language: {
    cz: 'Τσεχικά', de: 'Γερμανικά', en: 'Αγγλικά', es: 'Ισπανικά', fr: 'Γαλλικά', gr: 'Ελληνικά',
    hu: 'Ουγγρικά', it: 'Ιταλικά', pl: 'Πολωνικά', pt: 'Πορτογαλικά', ro: 'Ρουμανικά', tr: 'Τουρκικά',
  },
  state: { updating: 'Ενημέρωση', checking: 'Έλεγχος', ready: 'Έτοιμο', error: 'Σφάλμα', waiting: 'Αναμονή' },
};
