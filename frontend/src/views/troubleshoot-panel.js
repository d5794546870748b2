// The settings screen's "Sorun Giderme" tab: the connection test, the repair with its two
// smaller fixes, and the diagnostic report. Each action has its own busy state and result,
// so one running never holds up another; a result stays until its action runs again. The
// repair lives in the frame's store, which also shows it in the frame's strip.
import { html, nothing } from 'lit';
import { App } from '../bridge.js';
import { StoreElement } from '../store/store-element.js';
import { glyphText } from '../lib/element.js';
import { sizeText } from '../lib/format.js';
import { copyReport, reportRows } from '../lib/report.js';

export const SERVICE_NAMES = {
  api: 'Sunucu API',
  mods: 'Sunucu modları',
  web: 'Web sitesi',
  java: 'Java indirme',
  versions: 'Minecraft sürümleri',
  assets: 'Oyun dosyaları',
  loader: 'Fabric',
  libraries: 'Kütüphaneler',
};

// What went wrong, in a word or two; the row's message says the rest.
export function stageText(row) {
  switch (row?.stage) {
    case 'ok':
      return 'Tamam';
    case 'dns':
      return 'Ad çözülemedi';
    case 'connect':
      return 'Bağlanılamadı';
    case 'timeout':
      return 'Zaman aşımı';
    case 'tls':
      return 'Sertifika reddedildi';
    case 'http':
      return row.status ? `HTTP ${row.status}` : 'HTTP hatası';
    case 'address':
      return 'Geçersiz adres';
    default:
      return 'Bilinmiyor';
  }
}

const failed = (err) => err?.message ?? String(err);
const LEADING_GLYPH = /^\p{Extended_Pictographic}/u;

// An answer's message with a mark that does not rely on colour; a message that brings its
// own emoji keeps it instead.
function outcome(ok, text, name = '') {
  const own = LEADING_GLYPH.test(text);
  return html`<p class="flex items-start gap-2 text-sm" data-outcome=${ok ? 'ok' : 'fail'} data-result=${name || nothing}>
    ${own ? nothing : html`<span class="font-bold ${ok ? 'text-ok' : 'text-bad'}" aria-hidden="true">${ok ? '✓' : '✗'}</span>`}
    <span class="min-w-0 break-words text-ink">${own ? glyphText(text) : html`<span class="sr-only">${ok ? 'Başarılı: ' : 'Başarısız: '}</span>${text}`}</span>
  </p>`;
}

function busyLine(text) {
  return html`<p class="flex items-center gap-2 text-sm text-muted"><span class="spinner text-accent" aria-hidden="true"></span>${text}</p>`;
}

export class TroubleshootPanel extends StoreElement {
  static properties = {
    conn: { state: true },
    java: { state: true },
    cache: { state: true },
    report: { state: true },
  };

  constructor() {
    super();
    // Each: { running, answer, error } (the report: { running, data, error, copied }).
    this.conn = { running: false, answer: null, error: '' };
    this.java = { running: false, confirming: false, answer: null, error: '' };
    this.cache = { running: false, answer: null, error: '' };
    this.report = { running: false, data: null, error: '', copied: null };
    this.stopping = false;
  }

  connectedCallback() {
    super.connectedCallback();
    if (!this.report.data && !this.report.running) this.loadReport();
  }

  async testConnections() {
    if (this.conn.running) return;
    this.conn = { running: true, answer: null, error: '' };
    try {
      const r = await App.TestConnections();
      if (!r || !Array.isArray(r.rows)) throw new Error(r?.message || 'geçersiz yanıt');
      this.conn = { running: false, answer: r, error: '' };
    } catch (err) {
      console.error('Connection test failed:', err);
      this.conn = { running: false, answer: null, error: failed(err) };
    }
  }

  async repair() {
    const store = this.store;
    if (!store || store.repair) return;
    this.stopping = false;
    // The Java folder is not reset under the repair: a confirmation already asked is put away.
    if (this.java.confirming) this.java = { ...this.java, confirming: false };
    store.repairStarted();
    let answer;
    try {
      answer = (await App.RepairInstallation()) ?? { success: false, message: 'geçersiz yanıt' };
    } catch (err) {
      console.error('Repair failed:', err);
      answer = { error: failed(err) };
    }
    this.stopping = false;
    store.repairEnded(answer);
    // The report describes the installation the repair just changed.
    this.loadReport();
  }

  async stopRepair() {
    if (this.stopping) return;
    this.stopping = true;
    this.requestUpdate();
    try {
      await App.StopRepair();
    } catch (err) {
      console.error('Stopping the repair failed:', err);
      this.stopping = false;
      this.requestUpdate();
    }
  }

  // The Java folder is not reset while a repair checks and fetches it (the backend refuses too).
  javaLocked() {
    return this.java.running || Boolean(this.store?.repair);
  }

  async askJava() {
    if (this.javaLocked()) return;
    this.java = { ...this.java, confirming: true };
    await this.updateComplete;
    this.querySelector('[data-java-cancel]')?.focus();
  }

  async cancelJava() {
    this.java = { ...this.java, confirming: false };
    await this.updateComplete;
    this.querySelector('[data-reset-java]')?.focus();
  }

  async resetJava() {
    if (this.javaLocked()) return;
    this.java = { running: true, confirming: false, answer: null, error: '' };
    await this.updateComplete;
    this.querySelector('[data-reset-java]')?.focus();
    try {
      this.java = { running: false, confirming: false, answer: (await App.ResetJava()) ?? {}, error: '' };
      this.loadReport();
    } catch (err) {
      console.error('Java reset failed:', err);
      this.java = { running: false, confirming: false, answer: null, error: failed(err) };
    }
  }

  async clearGameCache() {
    if (this.cache.running) return;
    this.cache = { running: true, answer: null, error: '' };
    try {
      this.cache = { running: false, answer: (await App.ClearGameCache()) ?? {}, error: '' };
    } catch (err) {
      console.error('Game cache clear failed:', err);
      this.cache = { running: false, answer: null, error: failed(err) };
    }
  }

  async loadReport() {
    if (this.report.running) return;
    this.report = { ...this.report, running: true, error: '', copied: null };
    try {
      const data = await App.GetDiagnosticReport();
      if (!data || typeof data !== 'object') throw new Error('geçersiz yanıt');
      this.report = { running: false, data, error: '', copied: null };
    } catch (err) {
      console.error('Failed to load the report:', err);
      this.report = { ...this.report, running: false, error: failed(err) };
    }
  }

  async copy() {
    if (this.report.running) return;
    this.report = { ...this.report, running: true, error: '', copied: null };
    try {
      const data = await copyReport(() => App.GetDiagnosticReport());
      this.report = { running: false, data: data ?? this.report.data, error: '', copied: true };
    } catch (err) {
      console.error('Failed to copy the report:', err);
      this.report = { ...this.report, running: false, copied: false, error: failed(err) };
    }
  }

  // --- pieces

  section(id, title, hint, actions, body) {
    return html`
      <section class="panel mb-3 px-5 py-4" aria-labelledby="ts-${id}-title" data-ts=${id}>
        <div class="flex items-start justify-between gap-6">
          <div class="min-w-0">
            <h2 class="text-[13px] font-bold tracking-wide text-accent" id="ts-${id}-title">${title}</h2>
            <p class="mt-0.5 text-xs text-muted">${hint}</p>
          </div>
          <div class="flex flex-none items-center gap-2">${actions}</div>
        </div>
        ${body}
      </section>
    `;
  }

  // A smaller action beside the repair: its title and hint, its button, and its result.
  row(title, hint, control, result) {
    return html`
      <div class="border-t border-line/60 py-3">
        <div class="flex items-center justify-between gap-6">
          <div class="min-w-0">
            <div class="font-semibold">${title}</div>
            <div class="mt-0.5 text-xs text-muted">${hint}</div>
          </div>
          <div class="flex flex-none items-center gap-3">${control}</div>
        </div>
        ${result}
      </div>
    `;
  }

  connectionSection() {
    const { running, answer, error } = this.conn;
    const rows = answer?.rows ?? [];
    const bad = rows.filter((r) => r?.stage !== 'ok').length;
    let status = nothing;
    if (running) status = busyLine('Bağlantılar test ediliyor…');
    else if (error) status = outcome(false, 'Bağlantı testi yapılamadı: ' + error);
    else if (answer) {
      const mark = bad === 0 ? ['✓', 'text-ok'] : bad === rows.length ? ['✗', 'text-bad'] : ['⚠', 'text-warn'];
      status = html`<p class="flex items-start gap-2 text-[15px] font-semibold" data-verdict>
        <span class=${mark[1]} aria-hidden="true">${mark[0]}</span> <span class="text-ink">${answer.verdict ?? ''}</span>
      </p>`;
    }
    return this.section(
      'connection',
      'Bağlantı Testi',
      'Sorunun sizin bağlantınızda mı yoksa topluluğun sunucularında mı olduğunu gösterir.',
      html`<button type="button" class="btn" data-test-connections aria-disabled=${running ? 'true' : 'false'} @click=${() => this.testConnections()}>
        ${running ? 'Test ediliyor…' : 'Testi Başlat'}
      </button>`,
      html`<div class="mt-3" role="status" data-connection-status>${status}</div>
        ${!running && rows.length > 0 ? this.connectionTable(rows) : nothing}`,
    );
  }

  connectionTable(rows) {
    return html`<table class="mt-3 w-full table-fixed text-sm" data-connection-rows>
      <caption class="sr-only">Bağlantı testi sonuçları</caption>
      <thead>
        <tr class="border-b border-line text-left text-xs text-muted">
          <th scope="col" class="w-[150px] py-1.5 pl-2 pr-3 font-semibold">Hizmet</th>
          <th scope="col" class="w-[170px] py-1.5 pr-3 font-semibold">Adres</th>
          <th scope="col" class="w-[150px] py-1.5 pr-3 font-semibold">Durum</th>
          <th scope="col" class="py-1.5 pr-3 font-semibold">Açıklama</th>
          <th scope="col" class="w-[72px] py-1.5 pr-2 text-right font-semibold">Süre</th>
        </tr>
      </thead>
      <tbody>
        ${rows.map((r) => {
          const ok = r?.stage === 'ok';
          return html`<tr class="border-b border-line/60 last:border-0 ${ok ? '' : 'bg-bad/10'}" data-connection-row=${r?.service ?? ''} data-stage=${r?.stage ?? ''}>
            <th scope="row" class="py-1.5 pl-2 pr-3 text-left font-semibold">${SERVICE_NAMES[r?.service] ?? r?.service ?? ''}</th>
            <td class="truncate py-1.5 pr-3 font-mono text-xs text-muted" title=${r?.host ?? ''}>${r?.host || '—'}</td>
            <td class="py-1.5 pr-3 font-semibold ${ok ? 'text-ok' : 'text-bad'}" data-mark>
              <span aria-hidden="true">${ok ? '✓' : '✗'}</span> ${stageText(r)}
            </td>
            <td class="break-words py-1.5 pr-3 text-ink">${r?.message ?? ''}</td>
            <td class="py-1.5 pr-2 text-right tabular-nums text-muted">${r?.stage === 'address' ? '—' : `${Number(r?.ms) || 0} ms`}</td>
          </tr>`;
        })}
      </tbody>
    </table>`;
  }

  repairProgress(step) {
    const text = [step.title, step.message.split('\n')[0]].filter(Boolean).join(' · ');
    const pct = step.percent;
    return html`<div class="mt-3" data-repair-progress>
      <div class="flex items-center gap-3 text-sm">
        <span class="spinner flex-none text-accent" aria-hidden="true"></span>
        <span class="min-w-0 flex-1 truncate text-ink" id="ts-repair-step">${text || 'Onarım başlatılıyor…'}</span>
        <span class="flex-none font-bold tabular-nums text-accent" data-repair-percent>${pct === null ? '' : `%${pct}`}</span>
      </div>
      <div
        class="mt-2 h-2 overflow-hidden rounded-full bg-raised"
        role="progressbar"
        aria-label="Onarım"
        aria-valuemin="0"
        aria-valuemax="100"
        aria-valuenow=${pct ?? nothing}
        aria-valuetext=${pct === null ? 'Başlatılıyor' : `%${pct}`}
      >
        <div class="h-full rounded-full bg-accent transition-[width] duration-200 ease-out" style="width: ${pct ?? 0}%"></div>
      </div>
    </div>`;
  }

  repairResult(a) {
    if (a.error !== undefined) return outcome(false, 'Onarım yapılamadı: ' + a.error, 'repair');
    const ok = a.success === true;
    const counted = ['checked', 'repaired', 'bytes'].some((k) => typeof a[k] === 'number');
    return html`<div class="mt-3" data-repair-answer>
      ${outcome(ok, String(a.message || (ok ? 'Onarım tamamlandı' : 'Onarım başarısız')), 'repair')}
      ${
        counted
          ? html`<p class="mt-1 pl-5 text-xs text-muted" data-repair-counts>
            Denetlenen dosya: <b class="text-ink tabular-nums">${Number(a.checked) || 0}</b> · Onarılan:
            <b class="text-ink tabular-nums">${Number(a.repaired) || 0}</b> · İndirilen:
            <b class="text-ink tabular-nums">${sizeText(a.bytes)}</b>
          </p>`
          : nothing
      }
    </div>`;
  }

  // One live region for the action's life, so its busy line and its outcome are both heard.
  simpleResult(state, name, busy) {
    let body = nothing;
    if (state.running) body = busyLine(busy);
    else if (state.error) body = outcome(false, 'İşlem başarısız: ' + state.error, name);
    else if (state.answer) {
      const a = state.answer;
      const ok = a.success === true;
      const errors = Array.isArray(a.errors) ? a.errors : [];
      body = html`${outcome(ok, String(a.message || (ok ? 'Tamamlandı' : 'İşlem başarısız')), name)}
      ${errors.length ? html`<ul class="mt-1 pl-5 text-xs text-muted">${errors.map((e) => html`<li class="break-all">${e}</li>`)}</ul>` : nothing}`;
    }
    return html`<div class="mt-2 empty:mt-0" role="status">${body}</div>`;
  }

  javaConfirm() {
    return html`<div
      class="mt-3 rounded-lg border border-warn/60 bg-raised p-3"
      role="group"
      aria-labelledby="ts-java-confirm"
      data-java-confirm
      @keydown=${(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          this.cancelJava();
        }
      }}
    >
      <div class="flex items-center justify-between gap-4">
        <p class="min-w-0 text-sm text-ink" id="ts-java-confirm">
          Java klasörü silinecek; bir sonraki başlatmada ya da onarımda yeniden indirilecek. Devam edilsin mi?
        </p>
        <div class="flex flex-none gap-2">
          <button type="button" class="btn" data-java-cancel @click=${() => this.cancelJava()}>İptal</button>
          <button type="button" class="btn btn-primary" data-java-confirm-ok @click=${() => this.resetJava()}>Evet, yeniden kur</button>
        </div>
      </div>
    </div>`;
  }

  repairSection() {
    const step = this.store?.repair ?? null;
    const answer = this.store?.repairAnswer ?? null;
    const java = this.java;
    // A confirmation asked before the repair started is put away while it runs.
    const confirming = java.confirming && !step;
    return this.section(
      'repair',
      'Kurulumu Onar',
      "Oyunu başlatmadan Java'yı, sunucu modlarını ve oyun dosyalarını denetler; eksik ya da bozuk olanları yeniden indirir.",
      // One button that turns into "Durdur", so the focus stays on it.
      html`<button
        type="button"
        class="btn"
        data-repair=${step ? nothing : ''}
        data-stop-repair=${step ? '' : nothing}
        aria-disabled=${step && this.stopping ? 'true' : 'false'}
        @click=${() => (this.store?.repair ? this.stopRepair() : this.repair())}
      >
        ${step ? (this.stopping ? 'Durduruluyor…' : 'Durdur') : 'Onarımı Başlat'}
      </button>`,
      html`${step ? this.repairProgress(step) : nothing}
        <!-- Only the outcome is announced: the steps change too often to be read out. -->
        <div class="mb-3" role="status" data-repair-status>${!step && answer ? this.repairResult(answer) : nothing}</div>
        ${this.row(
          "Java'yı Yeniden Kur",
          'Bozuk ya da eksik bir Java kurulumunu siler; sonraki başlatmada yeniden indirilir.',
          html`<button
            type="button"
            class="btn"
            data-reset-java
            aria-expanded=${confirming ? 'true' : 'false'}
            aria-disabled=${java.running || step ? 'true' : 'false'}
            title=${step ? 'Onarım sürerken Java yeniden kurulamaz' : nothing}
            @click=${() => (confirming ? this.cancelJava() : this.askJava())}
          >
            Yeniden Kur
          </button>`,
          html`${confirming ? this.javaConfirm() : nothing}${this.simpleResult(java, 'java', 'Java klasörü siliniyor…')}`,
        )}
        ${this.row(
          'Oyun Önbelleğini Temizle',
          'Oyunun .fabric, crash-reports ve logs klasörlerini siler; oyun gerekenleri yeniden oluşturur.',
          html`<button type="button" class="btn" data-clear-game-cache aria-disabled=${this.cache.running ? 'true' : 'false'} @click=${() => this.clearGameCache()}>
            Temizle
          </button>`,
          this.simpleResult(this.cache, 'cache', 'Önbellek temizleniyor…'),
        )}`,
    );
  }

  reportSection() {
    const { running, data, error, copied } = this.report;
    let status = nothing;
    if (running) status = busyLine('Rapor hazırlanıyor…');
    else if (copied === true) status = outcome(true, 'Rapor panoya kopyalandı');
    else if (error) status = outcome(false, (copied === false ? 'Rapor kopyalanamadı: ' : 'Rapor alınamadı: ') + error);
    const rows = data ? reportRows(data) : [];
    return this.section(
      'report',
      'Tanılama Raporu',
      'Destek isterken bu raporu paylaşın; ev klasörünüzün adı “~” olarak gizlenir.',
      html`<button type="button" class="btn" data-report-refresh aria-disabled=${running ? 'true' : 'false'} @click=${() => this.loadReport()}>Yenile</button>
        <button type="button" class="btn" data-report-copy aria-disabled=${running ? 'true' : 'false'} @click=${() => this.copy()}>Kopyala</button>`,
      html`<div class="mt-3 empty:mt-0" role="status" data-report-status>${status}</div>
        ${
          rows.length
            ? html`<table class="mt-2 w-full table-fixed text-sm" data-report-table>
              <caption class="sr-only">Tanılama raporu</caption>
              <colgroup><col class="w-[220px]" /><col /></colgroup>
              <thead class="sr-only">
                <tr><th scope="col">Bilgi</th><th scope="col">Değer</th></tr>
              </thead>
              <tbody>
                ${rows.map(
                  ([label, value]) => html`<tr class="border-b border-line/60 last:border-0" data-report-row>
                    <th scope="row" class="py-1.5 pr-4 text-left align-top font-normal text-muted">${label}</th>
                    <td class="whitespace-pre-line break-words py-1.5 text-ink">${value}</td>
                  </tr>`,
                )}
              </tbody>
            </table>`
            : nothing
        }`,
    );
  }

  render() {
    return html`<div data-troubleshoot>${this.connectionSection()} ${this.repairSection()} ${this.reportSection()}</div>`;
  }
}
customElements.define('troubleshoot-panel', TroubleshootPanel);
